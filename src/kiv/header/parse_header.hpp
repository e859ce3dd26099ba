// The flat header: a fixed set of commonly needed attributes, plus whatever
// the caller asks for by tag identifier, read from DICOM bytes.
//
//   auto header = header::parse_header(bytes, {"(0019,\"ACME\",0c)"});
//   header->at("PatientName").to_text();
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

}  // namespace kiv::header
