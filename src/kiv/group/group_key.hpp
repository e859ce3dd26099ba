// What the grouping reads from a header: values by keyword, and the group key
// of a header (the display texts of chosen keywords).
//
//   Header h = {{"SeriesInstanceUID", DicomValue::str("1.2")}};
//   tag_key(h, keywords);  // {"", "1.2"} for StudyInstanceUID, SeriesInstanceUID
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/header/dicom_value.hpp"

namespace kiv::group {

// A parsed header as the grouping sees it: keyword → value. Small and flat;
// callers may hand over only the keywords the grouping reads. The keys are
// borrowed (literals, or texts the caller keeps alive for the call), so a
// million headers cost no key copies.
using Header = std::vector<std::pair<std::string_view, header::DicomValue>>;

// The value stored under `keyword`, or nullptr when the header lacks it.
const header::DicomValue* find_value(const Header& header, std::string_view keyword);

// One text per keyword: the value's text form, or "" when the header lacks it.
std::vector<std::string> tag_key(const Header& header, std::span<const std::string> keywords);

// tag_key into `key`, reusing its texts' storage: no allocation per header once
// the texts have grown to size.
void fill_tag_key(const Header& header, std::span<const std::string> keywords, std::vector<std::string>& key);

struct TagKeyHash {
  std::size_t operator()(const std::vector<std::string>& key) const noexcept;
};

}  // namespace kiv::group
