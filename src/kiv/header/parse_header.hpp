// The flat header: a fixed set of commonly needed attributes, plus whatever
// the caller asks for by tag identifier, read from DICOM bytes.
//
//   auto header = header::parse_header(bytes, {"(0019,\"ACME\",0c)"});
//   header->at("PatientName").to_text();
//
// A caller that turns the values into something else at once (the Python
// module makes a dict) takes them one by one instead, as views, and keeps no
// map:
//
//   struct Printer final : header::HeaderValueSink {
//     bool value(std::string_view key, std::size_t, const header::ValueView& v) override { ... }
//   } printer;
//   auto parsed = header::parse_header_into(bytes, {}, printer);  // Result<void>
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/header/dicom_value.hpp"
#include "kiv/header/element_value.hpp"
#include "kiv/util/result.hpp"

namespace kiv::header {

using HeaderMap = std::unordered_map<std::string, DicomValue>;

// Looked up by every parse_header call, in this order.
inline constexpr std::array<std::string_view, 26> DEFAULT_HEADER_KEYWORDS = {
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns",
    "ImageOrientationPatient", "ImagePositionPatient", "InstanceNumber", "OperatorsName",
    "PatientAge", "PatientBirthDate", "PatientID", "PatientName", "PatientSex", "PatientWeight",
    "ProtocolName", "Rows", "SeriesDate", "SeriesDescription", "SeriesInstanceUID",
    "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription", "StudyInstanceUID",
    "StudyTime", "TimezoneOffsetFromUTC",
};

// The single path step an identifier names, with the value found for it.
Result<std::pair<dicom::NestedItem, DicomValue>> resolve_tag_and_value(
    const dicom::DataSet& dataset, std::string_view identifier);

// Key and value of an identifier: the dictionary keyword for a known public
// tag, otherwise the identifier exactly as written.
Result<std::pair<std::string, DicomValue>> extract_dcm_values(const dicom::DataSet& dataset,
                                                             std::string_view identifier);

// Header map of the bytes: `include_tags` in order, then the default keywords.
// Identifiers that name nothing are left out; only unreadable bytes fail.
Result<HeaderMap> parse_header(std::string_view bytes, std::span<const std::string> include_tags);

class HeaderValueSink {
 public:
  static constexpr std::size_t kNotDefault = DEFAULT_HEADER_KEYWORDS.size();
  virtual ~HeaderValueSink() = default;
  // Takes the next key and value, both valid during the call only; a value
  // under a key already taken replaces the earlier one. `default_index` is
  // the key's place in DEFAULT_HEADER_KEYWORDS, or kNotDefault. False stops
  // the parse.
  virtual bool value(std::string_view key, std::size_t default_index, const ValueView& value) = 0;
};

// What parse_header puts into its map, handed to `sink` as it is found.
Result<void> parse_header_into(std::string_view bytes, std::span<const std::string> include_tags,
                               HeaderValueSink& sink);

}  // namespace kiv::header
