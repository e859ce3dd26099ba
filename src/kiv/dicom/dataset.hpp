// The in-memory data set: elements ordered by tag, each keeping the bytes it
// was encoded with (a view into the input, or an owned buffer once changed),
// so that untouched elements can be written back byte for byte. Sequences hold
// items, which are data sets; encapsulated pixel data holds its fragments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/tag.hpp"
#include "kiv/dicom/vr.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

inline constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;

// Encoded value bytes: borrowed from the input buffer, or owned (shared and
// immutable, so copies are cheap and the view stays valid).
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::string_view borrowed) : view_(borrowed) {}
  Bytes(std::string owned)
      : owned_(std::make_shared<const std::string>(std::move(owned))), view_(*owned_) {}
  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  bool owned() const { return owned_ != nullptr; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

class DataSet;

struct Element {
  Tag tag;
  VR vr = VR::UN;
  // Length as declared in the stream (kUndefinedLength for undefined-length
  // sequences and encapsulated pixel data); the value's length otherwise.
  std::uint32_t length = 0;
  Bytes value;                      // primitive value bytes, in the data set's byte order
  std::vector<DataSet> items;       // SQ
  std::vector<Bytes> fragments;     // encapsulated pixel data: offset table, then fragments

  bool is_sequence() const { return vr == VR::SQ; }
  bool is_encapsulated() const { return vr != VR::SQ && length == kUndefinedLength; }
};

class DataSet {
 public:
  const std::vector<Element>& elements() const { return elements_; }
  std::vector<Element>& elements() { return elements_; }
  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }

  const Element* find(Tag tag) const;
  Element* find(Tag tag);
  // Inserts in tag order, replacing an element with the same tag.
  void put(Element element);
  bool remove(Tag tag);
  void reserve(std::size_t n) { elements_.reserve(n); }

  // For readers: a fresh element at the end, whatever its tag, for the
  // caller to fill in. Call restore_order() once the last is in: it puts the
  // elements in tag order, the last of equal tags winning as with put(), in
  // n log n, where putting each in its place would cost n squared on a data
  // set stored in descending order.
  Element& append(Tag tag, VR vr, std::uint32_t length);
  void restore_order();

  // Private block lookup: the creator element (group, 0010-00FF) whose value
  // (trailing spaces and NULs removed) equals `creator` names block b; the
  // element is (group, b*256 + element_byte). nullopt when there is no block.
  std::optional<Tag> private_tag(std::uint16_t group, std::string_view creator,
                                 std::uint8_t element_byte) const;
  // The block `creator` reserves in `group`; when it has none, the first
  // free slot (gggg,0010)..(gggg,00FF) is given to it with a new creator
  // element. Fails for an even group and when every slot is taken.
  Result<std::uint8_t> reserve_private_block(std::uint16_t group, std::string_view creator);

  // Binary values of this data set are big endian (explicit VR big endian).
  bool big_endian = false;

 private:
  std::vector<Element> elements_;
  bool unordered_ = false;  // append() left an element out of tag order
};

// The file meta table as the reader keeps it.
struct FileMeta {
  std::string transfer_syntax;
  std::string media_storage_sop_class_uid;
  std::string media_storage_sop_instance_uid;
  std::string implementation_class_uid;
  std::string implementation_version_name;
};

// A file object: meta table plus data set. Values may borrow from the input
// buffer passed to the reader, which must outlive the file object; bytes the
// reader had to produce itself (an inflated data set) are owned here.
struct FileObject {
  FileMeta meta;
  DataSet dataset;
  std::shared_ptr<const std::string> storage;
};

}  // namespace kiv::dicom
