// Reading DICOM bytes into a file object: the strict Part 10 reader, the
// tolerant fallback that keeps whatever it can decode, and their pieces.
//
//   auto file = dicom::from_reader_flexible(bytes);   // Result<FileObject>
//   if (file) use(file->dataset);                      // bytes must outlive *file
//
// Tolerant reading never fails on damage inside a data set: it stops at the
// first element header it cannot decode and keeps everything stored before it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/element_header.hpp"
#include "kiv/dicom/transfer_syntax.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

inline constexpr std::size_t kPreambleSize = 128;
inline constexpr std::size_t kMetaStart = 132;  // after the preamble and "DICM"
// Sequences nested deeper than this end the data set, so no input can
// exhaust the stack.
inline constexpr int kMaxSequenceDepth = 64;
// A deflated data set inflates to at most this: far beyond the documents and
// reports that use the deflated syntax, and what keeps a deflate bomb (1 MB
// that claims a gigabyte) from costing more than this.
inline constexpr std::size_t kMaxInflatedSize = std::size_t{128} << 20;

// A read position over a byte buffer that the caller keeps alive.
struct Cursor {
  std::string_view data;
  std::size_t pos = 0;
};

// The top-level elements a light read keeps: some tags, and every element of
// some groups.
class KeepSet {
 public:
  KeepSet() : KeepSet({}, {}) {}
  KeepSet(std::vector<Tag> tags, std::vector<std::uint16_t> groups);
  bool contains(Tag tag) const {
    // Asked of every top-level element, and mostly answered no: one probe of
    // an open-addressed table, rarely two.
    const std::uint32_t v = tag.value();
    if (v == kEmpty) return keeps_empty_ || in_groups(tag);
    for (std::size_t i = slot(v);; i = (i + 1) & mask_) {
      if (table_[i] == v) return true;
      if (table_[i] == kEmpty) return !groups_.empty() && in_groups(tag);
    }
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // (FFFF,FFFF), kept aside when asked for
  std::size_t slot(std::uint32_t v) const { return (v * 0x9E3779B1u) >> shift_ & mask_; }
  bool in_groups(Tag tag) const;

  std::vector<std::uint32_t> table_;   // tag values; a power of two, at most half full
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;               // distinct tags
  bool keeps_empty_ = false;
  std::vector<std::uint16_t> groups_;  // sorted
};

// Stateful decoder of elements over a cursor. In strict mode the first
// anomaly (truncation, an undecodable header, a broken item) is an error;
// otherwise it ends the data set being read.
class Decoder {
 public:
  Decoder(std::string_view data, std::size_t pos, Encoding enc, bool strict = false)
      : data_(data), pos_(pos), enc_(enc), strict_(strict) {}

  // Reads elements into `into` until the data ends or a header does not
  // decode; with `limit` (a defined-length item) until that position, with
  // `until_item_delimiter` until (FFFE,E00D). Returns the number of stores.
  std::size_t read_dataset(DataSet& into, std::size_t limit = kNoLimit,
                           bool until_item_delimiter = false);
  // Items of a sequence whose value starts at the current position.
  std::vector<DataSet> parse_sequence_items(std::uint32_t length);
  // From now on keeps only the top-level elements of `keep` (which must
  // outlive the reading), sequences among them without their items. The
  // rest is decoded only as far as it takes to find where it ends, so
  // reading takes exactly the path (and counts exactly the stores) of a
  // full read.
  void keep_only(const KeepSet& keep) { keep_ = &keep; }

  std::size_t position() const { return pos_; }
  // Strict mode: the first anomaly met, empty if none.
  const std::string& error() const { return error_; }
  bool halted() const { return halted_; }

  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

 private:
  void anomaly(std::string what);
  // One body for reading and for passing over: with Keep false nothing is
  // stored, and `into`, `items` and `fragments` are null.
  template <bool Keep>
  std::size_t read_elements(DataSet* into, std::size_t limit, bool until_item_delimiter);
  template <bool Keep>
  std::size_t finish(DataSet* into, std::size_t stored);
  template <bool Keep>
  void read_items(std::uint32_t length, std::vector<DataSet>* items);
  template <bool Keep>
  void read_fragments(std::vector<Bytes>* fragments);
  // Passes over the items of a sequence whose value starts at the current
  // position: in one sweep when they are sound, else item by item.
  void pass_sequence(VR vr, std::uint32_t length);
  bool kept(Tag tag) const { return !keep_ || (depth_ == 0 && keep_->contains(tag)); }

  std::string_view data_;
  std::size_t pos_;
  Encoding enc_;
  bool strict_;
  int depth_ = 0;
  bool halted_ = false;  // nesting too deep, or a strict-mode anomaly: unwind everything
  const KeepSet* keep_ = nullptr;  // set for a light read
  std::size_t unswept_until_ = 0;  // pass_sequence sweeps nothing that starts before
  std::string error_;
};

struct RawDataSet {
  DataSet dataset;
  std::size_t stored = 0;  // top-level stores
  // Inflated bytes of a deflated data set, which the values borrow from.
  std::shared_ptr<const std::string> storage;
};

// The encoding of a data set in `ts` that starts at `pos`: the syntax's own,
// except that an explicit VR little endian data set whose first element has
// no VR code is taken as implicit VR little endian.
Encoding encoding_at(std::string_view data, std::size_t pos, const TransferSyntax& ts);

// Tolerant read of a data set from the cursor's position in `ts`. Moves the
// cursor to where reading stopped.
Result<RawDataSet> try_parse_raw_dicom(Cursor& cursor, const TransferSyntax& ts);

// Group 0002 from the cursor's position; the cursor ends on the first
// element of another group.
Result<FileMeta> parse_file_meta_group(Cursor& cursor);

// The same, as the strict reader demands it: every value complete, and the
// transfer syntax and the SOP class and instance present.
Result<FileMeta> parse_file_meta_group_strict(Cursor& cursor);

struct MetaPosition {
  std::string transfer_syntax;
  std::size_t position = 0;
};
Result<MetaPosition> parse_file_meta_and_get_ts_with_position(Cursor& cursor);

// The strict Part 10 reader: preamble, "DICM", a complete meta group naming a
// known transfer syntax, and a data set that decodes to the last byte.
Result<FileObject> read_part10_strict(std::string_view bytes);

// Any accepted input: Part 10, damaged Part 10, or a bare implicit or
// explicit VR little endian data set.
Result<FileObject> from_reader_flexible(std::string_view bytes);

// What from_reader_flexible gives, errors included, except that the data set
// holds only the top-level elements of `keep`, and sequences among them
// without their items, and the meta group only the transfer syntax: all that
// a look-up of those tags needs, at a fraction of the cost on a header of
// many nested elements.
Result<FileObject> from_reader_flexible_keeping(std::string_view bytes, const KeepSet& keep);

// The file object borrows from the bytes it was read from, so a temporary
// string cannot be read: it would be gone before the values are.
Result<FileObject> read_part10_strict(std::string&&) = delete;
Result<FileObject> from_reader_flexible(std::string&&) = delete;
Result<FileObject> from_reader_flexible_keeping(std::string&&, const KeepSet&) = delete;

}  // namespace kiv::dicom
