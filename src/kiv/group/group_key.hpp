// What the grouping reads from a header: values by keyword, and the group key
// of a header (the display texts of chosen keywords).
//
//   Header h = {{"SeriesInstanceUID", DicomValue::str("1.2")}};
//   tag_key(h, keywords);  // {"", "1.2"} for StudyInstanceUID, SeriesInstanceUID
//
//   KeyTable table;
//   std::uint32_t id = table.intern(values);  // equal keys, equal ids
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/group/id_index.hpp"
#include "kiv/header/dicom_value.hpp"

namespace kiv::group {

// A parsed header as the grouping sees it: keyword → value. Small and flat;
// callers may hand over only the keywords the grouping reads. The keys are
// borrowed (literals, or texts the caller keeps alive for the call).
using Header = std::vector<std::pair<std::string_view, header::DicomValue>>;

// The value stored under `keyword`, or nullptr when the header lacks it.
const header::DicomValue* find_value(const Header& header, std::string_view keyword);

// One text per keyword: the value's text form, or "" when the header lacks it.
std::vector<std::string> tag_key(const Header& header, std::span<const std::string> keywords);

// Gives every distinct key (a list of display texts) a dense id, in order of
// first sight, and keeps each distinct key once. A million headers of a few
// thousand series thus cost one probe of a small flat table each and no
// lasting memory.
class KeyTable {
 public:
  // The id of the key made of the display texts of `values`; a null pointer
  // stands for a missing keyword (the empty text).
  std::uint32_t intern(std::span<const header::DicomValue* const> values);

  std::size_t size() const { return spans_.size(); }

  // All ids, ordered by their keys compared as lists of texts (element by
  // element, texts by their UTF-8 bytes).
  std::vector<std::uint32_t> sorted_ids() const;

 private:
  struct Span {
    std::size_t offset;
    std::size_t size;
  };

  std::string_view key(std::uint32_t id) const { return {arena_.data() + spans_[id].offset, spans_[id].size}; }

  // Keys are stored encoded (each text as its length, then its bytes) one
  // after the other in arena_.
  std::string arena_;
  std::vector<Span> spans_;  // by id
  IdIndex index_;
  std::string scratch_;     // the key being looked up
  std::uint32_t last_ = 0;  // uploads tend to come series by series
};

}  // namespace kiv::group
