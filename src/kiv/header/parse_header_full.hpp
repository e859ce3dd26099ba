// The full header walk: every element, item and nested element of a data
// set as a row, in document order, with a readable path and keyword.
//
//   auto rows = header::parse_header_full(bytes);  // Result<std::vector<DicomHeaderRow>>
//
// A caller that turns rows into something else at once (the Python module
// makes dicts) takes them one by one instead, as views, and keeps no copy:
//
//   struct Printer final : header::HeaderRowSink {
//     bool row(const header::HeaderRowView& r) override { print(r.path, r.value); return true; }
//   } printer;
//   auto walked = header::walk_header(bytes, printer);  // Result<void>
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

// A row as the walk hands it over: the texts are valid during that call only.
struct HeaderRowView {
  std::string_view path, keyword, tag, value;
  std::uint32_t depth = 0;
  bool is_sq = false;
};

class HeaderRowSink {
 public:
  virtual ~HeaderRowSink() = default;
  // Takes the next row; false stops the walk.
  virtual bool row(const HeaderRowView& row) = 0;
};

// Hands the rows of one level, and of every level below it, to `sink`; false
// when the sink stopped the walk. Items inherit the character set of the
// level that holds them unless they declare their own.
bool walk_dataset(const dicom::DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, HeaderRowSink& sink);
// The same rows appended to `rows`.
void walk_dataset(const dicom::DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, std::vector<DicomHeaderRow>& rows);

// Reads `bytes` and walks their data set (not the file meta group) into
// `sink`; fails only when the bytes cannot be read.
Result<void> walk_header(std::string_view bytes, HeaderRowSink& sink);

Result<std::vector<DicomHeaderRow>> parse_header_full(std::string_view bytes);

}  // namespace kiv::header
