// A de-identification profile: a YAML document (format version 1) that says
// which header fields to remove, keep, replace, hash, shift or jitter, which
// elements to drop wholesale, and how to rename files. Loaded once, never
// changed afterwards; the engine reads it through const references.
//
//   auto profile = deid::DeidProfile::from_yaml(text);
//   if (!profile) return fail(profile.error().to_string());   // "YAML parse error: 3:5: ..."
//   if (const deid::DicomSectionV1* dicom = profile->dicom()) ...
//
// Loading checks only the document's shape; `validate` reports bad regular
// expressions, unresolvable field names, bad globs and unknown keys.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv/deid/common.hpp"
#include "kiv/deid/field_action.hpp"
#include "kiv/deid/profile_units.hpp"
#include "kiv/deid/report.hpp"
#include "kiv/deid/yaml_value.hpp"

namespace kiv::deid {

// Match the file name with `input_regex`, build the new one from `output`.
struct FilenameRule {
  std::string input_regex;
  std::string output;
  friend bool operator==(const FilenameRule&, const FilenameRule&) = default;
};

// Everything this engine does to DICOM files. Every setting is optional; an
// absent one takes the engine's default (noted beside it).
struct DicomSectionV1 {
  std::optional<std::vector<FieldAction>> fields;        // applied in list order
  std::optional<std::vector<FilenameRule>> filenames;    // first match renames
  std::optional<std::vector<std::string>> file_filter;   // absent: every file; empty: none
  std::optional<double> date_increment;                  // days; 0
  std::optional<std::string> date_format;                // by the element's VR
  std::optional<std::string> datetime_format;            // by the element's VR
  std::optional<bool> jitter_date;                       // false
  std::optional<JitterUnit> jitter_unit;                 // days
  std::optional<std::string> datetime_min;               // yyyymmdd or e.g. -10years
  std::optional<std::string> datetime_max;
  std::optional<JitterType> jitter_type;                 // float
  std::optional<double> jitter_range;                    // 2.0 for jitter, 10 units for dates
  std::optional<bool> patient_age_from_birthdate;        // false
  std::optional<AgeUnit> patient_age_units;              // chosen from the age
  std::optional<bool> recurse_sequence;                  // false
  std::optional<bool> remove_private_tags;               // false
  std::optional<bool> remove_undefined;                  // false
  std::optional<std::uint64_t> uid_prefix_fields;        // 4
  std::optional<std::uint64_t> uid_suffix_fields;        // 1
  std::optional<std::string> uid_numeric_name;
  std::optional<bool> replace_with_insert;               // true
  std::optional<std::string> salt;                       // a secret: never put it in a message
  OtherKeys other_keys;

  ValidationReport validate() const;
  Result<std::optional<std::string>> rename_file(std::string_view filename, std::string_view bytes) const;  // filename.hpp
};

// Where a `dicom` section key lands in DicomSectionV1; the member's type is
// what the loader reads and what the JSON Schema describes.
using SectionMember = std::variant<
    std::optional<std::vector<FieldAction>> DicomSectionV1::*, std::optional<std::vector<FilenameRule>> DicomSectionV1::*,
    std::optional<std::vector<std::string>> DicomSectionV1::*, std::optional<double> DicomSectionV1::*,
    std::optional<std::string> DicomSectionV1::*, std::optional<bool> DicomSectionV1::*,
    std::optional<JitterUnit> DicomSectionV1::*, std::optional<JitterType> DicomSectionV1::*,
    std::optional<AgeUnit> DicomSectionV1::*, std::optional<std::uint64_t> DicomSectionV1::*>;

struct SectionKey {
  std::string_view name;
  SectionMember member;
  bool secret = false;  // its value never appears in a message
};

// The `dicom` section's own keys, in the order suggestions prefer them: the
// one list the loader, validation and the JSON Schema work from.
inline constexpr std::array<SectionKey, 22> DICOM_SECTION_KEYS = {{
    {"fields", &DicomSectionV1::fields},
    {"filenames", &DicomSectionV1::filenames},
    {"file-filter", &DicomSectionV1::file_filter},
    {"date-increment", &DicomSectionV1::date_increment},
    {"date-format", &DicomSectionV1::date_format},
    {"datetime-format", &DicomSectionV1::datetime_format},
    {"jitter-date", &DicomSectionV1::jitter_date},
    {"jitter-unit", &DicomSectionV1::jitter_unit},
    {"datetime-min", &DicomSectionV1::datetime_min},
    {"datetime-max", &DicomSectionV1::datetime_max},
    {"jitter-type", &DicomSectionV1::jitter_type},
    {"jitter-range", &DicomSectionV1::jitter_range},
    {"patient-age-from-birthdate", &DicomSectionV1::patient_age_from_birthdate},
    {"patient-age-units", &DicomSectionV1::patient_age_units},
    {"recurse-sequence", &DicomSectionV1::recurse_sequence},
    {"remove-private-tags", &DicomSectionV1::remove_private_tags},
    {"remove-undefined", &DicomSectionV1::remove_undefined},
    {"uid-prefix-fields", &DicomSectionV1::uid_prefix_fields},
    {"uid-suffix-fields", &DicomSectionV1::uid_suffix_fields},
    {"uid-numeric-name", &DicomSectionV1::uid_numeric_name},
    {"replace-with-insert", &DicomSectionV1::replace_with_insert},
    {"salt", &DicomSectionV1::salt, true},
}};

// Their names alone, for the reports of unknown keys.
inline constexpr std::array<std::string_view, DICOM_SECTION_KEYS.size()> DICOM_SECTION_KEY_NAMES = [] {
  std::array<std::string_view, DICOM_SECTION_KEYS.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = DICOM_SECTION_KEYS[i].name;
  return out;
}();

struct DeidProfileV1 {
  std::uint32_t version = 1;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<DicomSectionV1> dicom;
  OtherKeys other_keys;  // other tools' sections and settings

  ValidationReport validate() const;
};

// Why a profile could not be loaded. `from_yaml` gives the first and the
// last kind.
struct ProfileParseError {
  struct Yaml {
    std::string text;
  };
  struct Validation {
    std::vector<std::string> errors;
  };
  struct UnsupportedVersion {
    std::uint32_t version = 0;
  };
  std::variant<Yaml, Validation, UnsupportedVersion> kind;

  // "YAML parse error: {}", "Profile validation failed: [\"a\", \"b\"]",
  // "Unsupported profile version: {}".
  std::string to_string() const;
};

struct PreparedSection;

// Where a new file goes as pieces in order (deid_dcm_emit).
using Emit = std::function<Result<void>(std::span<const std::string_view> pieces)>;

class DeidProfile {
 public:
  using Versions = std::variant<DeidProfileV1>;

  explicit DeidProfile(DeidProfileV1 profile);

  // Keeps `yaml` beside the loaded profile, so that a copy can be sent
  // elsewhere as text and loaded there again.
  static std::expected<DeidProfile, ProfileParseError> from_yaml(std::string_view yaml);

  ValidationReport validate() const;
  // Loads, then validates; a load failure is the report's only error.
  static ValidationReport validate_yaml(std::string_view yaml);
  // The JSON Schema of the format, compact JSON text.
  static std::string schema();

  // The text the profile was loaded from; empty for one built from a
  // DeidProfileV1, which has_yaml tells apart from an empty document.
  const std::string& yaml() const { return yaml_; }
  bool has_yaml() const { return has_yaml_; }

  const Versions& versions() const { return profile_; }
  // Version 1 is the only version there is.
  const DeidProfileV1& v1() const { return std::get<DeidProfileV1>(profile_); }
  // The DICOM section, or nullptr when the profile has none.
  const DicomSectionV1* dicom() const { return v1().dicom ? &*v1().dicom : nullptr; }

  // The file de-identified with the DICOM section (pipeline.hpp); without
  // one, an unchanged copy (and no rows).
  Result<std::string> deid_dcm(std::string_view bytes) const;
  Result<std::pair<std::string, DeidReport>> deid_dcm_with_report(std::string_view bytes) const;
  // Either of the two, written into memory that `allocate(size)` gives
  // (nullptr: none to be had); rows go to `report` when given.
  Result<void> deid_dcm_into(std::string_view bytes, DeidReport* report,
                             const std::function<char*(std::size_t)>& allocate,
                             ReportRows rows = ReportRows::Every) const;
  // Either of the two, handed to `emit` as pieces (deid_emit in pipeline.hpp);
  // without a DICOM section, `bytes` as one piece.
  Result<void> deid_dcm_emit(std::string_view bytes, DeidReport* report, const Emit& emit,
                             ReportRows rows = ReportRows::Every) const;

 private:
  Versions profile_;
  // The DICOM section's selectors made ready once, for every file; shared
  // by copies, which never change the section.
  std::shared_ptr<const PreparedSection> prepared_;
  std::string yaml_;
  bool has_yaml_ = false;
};

}  // namespace kiv::deid
