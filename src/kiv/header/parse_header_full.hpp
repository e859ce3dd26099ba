// The full header walk: every element, item and nested element of a data
// set as a row, in document order, with a readable path and keyword.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/charset.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/util/result.hpp"

namespace kiv::header {

struct DicomHeaderRow {
  std::string path;
  std::string keyword;
  std::string tag;    // "(GGGG,EEEE)"; empty for item rows
  std::string value;  // DicomValue text; "(n items)" for sequences; empty for items
  std::uint32_t depth = 0;
  bool is_sq = false;

  friend bool operator==(const DicomHeaderRow&, const DicomHeaderRow&) = default;
};

// Appends the rows of one level. Items inherit the character set of the
// level that holds them unless they declare their own.
void walk_dataset(const dicom::DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, std::vector<DicomHeaderRow>& rows);

Result<std::vector<DicomHeaderRow>> parse_header_full(std::string_view bytes);

}  // namespace kiv::header
