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
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv/deid/common.hpp"
#include "kiv/deid/field_action.hpp"
#include "kiv/deid/profile_units.hpp"
#include "kiv/deid/yaml_value.hpp"

namespace kiv::deid {

// The `dicom` section's own keys, in the order suggestions prefer them.
inline constexpr std::array<std::string_view, 22> DICOM_SECTION_KEYS = {
    "fields",         "filenames",         "file-filter",
    "date-increment", "date-format",       "datetime-format",
    "jitter-date",    "jitter-unit",       "datetime-min",
    "datetime-max",   "jitter-type",       "jitter-range",
    "patient-age-from-birthdate",          "patient-age-units",
    "recurse-sequence",                    "remove-private-tags",
    "remove-undefined",                    "uid-prefix-fields",
    "uid-suffix-fields",                   "uid-numeric-name",
    "replace-with-insert",                 "salt"};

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
};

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

class DeidProfile {
 public:
  using Versions = std::variant<DeidProfileV1>;

  explicit DeidProfile(DeidProfileV1 profile) : profile_(std::move(profile)) {}

  static std::expected<DeidProfile, ProfileParseError> from_yaml(std::string_view yaml);

  ValidationReport validate() const;
  // Loads, then validates; a load failure is the report's only error.
  static ValidationReport validate_yaml(std::string_view yaml);
  // The JSON Schema of the format, compact JSON text.
  static std::string schema();

  const Versions& versions() const { return profile_; }
  // Version 1 is the only version there is.
  const DeidProfileV1& v1() const { return std::get<DeidProfileV1>(profile_); }
  // The DICOM section, or nullptr when the profile has none.
  const DicomSectionV1* dicom() const { return v1().dicom ? &*v1().dicom : nullptr; }

 private:
  Versions profile_;
};

}  // namespace kiv::deid
