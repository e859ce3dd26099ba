// Platform metadata from one parsed header: subject, session and acquisition
// labels, identifiers, timestamps, age, weight and operators, as a flat map
// from dotted key to text. Missing or unusable sources only leave keys out.
//
//   meta::HeaderFieldAccess header(header_map);
//   auto meta = meta::get_kiv_meta(header);   // Result<MetaMap>
//   meta->at("session.label");                // "2020-01-31T14-05-09"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv/meta/field_access.hpp"
#include "kiv/util/datetime.hpp"
#include "kiv/util/result.hpp"

namespace kiv::meta {

using MetaMap = std::unordered_map<std::string, std::string>;

// Every keyword get_kiv_meta reads; a header needs nothing else.
inline constexpr std::array<std::string_view, 21> KIV_META_KEYWORDS = {
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "OperatorsName", "PatientAge",
    "PatientBirthDate", "PatientID", "PatientName", "PatientSex", "PatientWeight", "ProtocolName",
    "SeriesDate", "SeriesDescription", "SeriesInstanceUID", "SeriesNumber", "SeriesTime",
    "StudyDate", "StudyDescription", "StudyInstanceUID", "StudyTime", "TimezoneOffsetFromUTC",
};

// Never fails today; the error branch is part of the callers' contract.
Result<MetaMap> get_kiv_meta(const FieldAccess& header);

// A text, or the first text of an array; numbers are not turned into text.
std::optional<std::string> get_string(const FieldAccess& header, std::string_view key);
// A text as a one-element list, or the texts of an array in order.
std::vector<std::string> get_strings(const FieldAccess& header, std::string_view key);

struct PersonName {
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  friend bool operator==(const PersonName&, const PersonName&) = default;
};
// "LAST^FIRST^MIDDLE^PREFIX^SUFFIX", or "First Middle Last", or "Last".
PersonName parse_person_name(std::string_view text);

// A DICOM date-time ("DT"), date ("DA") or time ("TM") text with an optional
// "+HHMM"/"-HHMM" suffix (none means UTC); the wall time is local at that
// offset. Times are placed on 1970-01-01.
std::optional<util::OffsetDateTime> parse_dicom_datetime(std::string_view text, std::string_view vr);

// The timestamp of "Study", "Series" or "Acquisition": its date-time, or
// date and time, else the time stamp inside the study or series UID; with
// TimezoneOffsetFromUTC appended when the text has no offset of its own.
std::optional<util::OffsetDateTime> get_timestamp(const FieldAccess& header, std::string_view prefix);

// Age in seconds: from PatientAge ("045Y", "3M", "12W", "10D"), else the time
// from PatientBirthDate to `acquisition`.
std::optional<std::int64_t> get_session_age(const FieldAccess& header,
                                            const std::optional<util::OffsetDateTime>& acquisition);

// Every OperatorsName value as "First Last", joined with ", ".
std::optional<std::string> get_operators_name(const FieldAccess& header);

// The label form of a timestamp: local wall time, "2020-01-31T14-05-09".
std::string timestamp_label(const util::OffsetDateTime& value);

}  // namespace kiv::meta
