// Validation of a loaded profile: every problem at once, as messages that
// name their place in the document.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kiv/deid/profile.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/util/float_text.hpp"
#include "kiv/util/regex.hpp"

namespace kiv::deid {
namespace {

// Checks a field name without a data set: a repeating-group tag is taken as
// it is; otherwise the name (a tuple spelling rewritten to eight digits)
// must parse as a field path.
std::optional<std::string> unresolvable(const std::string& name) {
  // A name that build_repeater_pattern accepts passes without being parsed.
  if (dicom::build_repeater_pattern(name, false)) return std::nullopt;
  // The tuple rewrite is applied to the name before parsing, but the message quotes the name as
  // written.
  auto path = dicom::parse_nested_field(dicom::rewrite_tag_tuple(name));
  if (path) return std::nullopt;
  return fmt::format("unresolvable field name '{}': {}", name, path.error());
}

// A shift or jitter by infinity or NaN days has no meaning: no date comes of it.
void check_finite(std::string_view where, std::string_view key, const std::optional<double>& value,
                  ValidationReport& report) {
  // An absent value passes; only a present value that is infinite or NaN adds an error, printed
  // through float_text.
  if (value && !std::isfinite(*value))
    report.errors.push_back(
        fmt::format("{}.{}: must be a finite number, not {}", where, key, util::float_text(*value)));
}

// Messages are prefixed with the entry's place in the document, for example "dicom.fields[3]".
void check_entry_numbers(const FieldAction& entry, std::size_t i, ValidationReport& report) {
  const std::string where = fmt::format("dicom.fields[{}]", i);
  std::visit(
      [&](const auto& a) {
        // The checks are chosen at compile time from the members each action type has; a type with
        // neither member adds no check.
        if constexpr (requires { a.date_increment_override; }) {
          check_finite(where, "date-increment-override", a.date_increment_override, report);
          check_finite(where, "jitter-range", a.jitter_range, report);
        }
        if constexpr (requires { a.jitter_min; }) {
          check_finite(where, "jitter-range", a.jitter_range, report);
          check_finite(where, "jitter-min", a.jitter_min, report);
          check_finite(where, "jitter-max", a.jitter_max, report);
        }
      },
      entry.kind);
}

}  // namespace

// Every entry is checked, and problems are collected instead of stopping at the first. The regex
// check and the name check are independent, so one entry can report both.
ValidationReport DicomSectionV1::validate() const {
  ValidationReport report;
  if (fields) {
    for (std::size_t i = 0; i < fields->size(); ++i) {
      const FieldAction& entry = (*fields)[i];
      const FieldSelector& selector = entry.selector();
      if (selector.regex)
        if (auto re = util::Regex::compile(*selector.regex); !re)
          report.errors.push_back(fmt::format("dicom.fields[{}]: invalid regex '{}': {}", i,
                                              *selector.regex, re.error()));
      if (selector.name)
        if (auto problem = unresolvable(*selector.name))
          report.errors.push_back(fmt::format("dicom.fields[{}]: {}", i, *problem));
      check_entry_numbers(entry, i, report);
      // Keys that belong to another tool produce warnings, not errors, so the profile still
      // validates.
      if (!entry.foreign_keys().empty())
        report.warnings.push_back(fmt::format(
            "dicom.fields[{}]: key(s) [{}] are a documented action from another tool sharing this "
            "profile format — not applied by this engine",
            i, fmt::join(entry.foreign_keys(), ", ")));
    }
  }
  if (filenames) {
    for (std::size_t j = 0; j < filenames->size(); ++j) {
      const std::string& pattern = (*filenames)[j].input_regex;
      if (auto re = util::Regex::compile(pattern); !re)
        report.errors.push_back(fmt::format("dicom.filenames[{}]: invalid input-regex '{}': {}", j,
                                            pattern, re.error()));
    }
  }
  // Walks the section's key table and checks each member that is an optional double through its
  // pointer-to-member; members of any other type are skipped.
  for (const SectionKey& key : DICOM_SECTION_KEYS)
    if (const auto* number = std::get_if<std::optional<double> DicomSectionV1::*>(&key.member))
      check_finite("dicom", key.name, this->**number, report);
  validate_file_filter("dicom", file_filter, report);
  report_unknown_keys("dicom", other_keys, DICOM_SECTION_KEY_NAMES, report);
  return report;
}

ValidationReport DeidProfileV1::validate() const {
  // A profile without a dicom section starts from an empty report.
  ValidationReport report = dicom ? dicom->validate() : ValidationReport{};
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : other_keys) keys.push_back(key);
  // Sorting makes the warning order independent of how other_keys iterates.
  std::sort(keys.begin(), keys.end());
  for (std::string_view key : keys)
    report.warnings.push_back(fmt::format(
        "{}: unrecognized top-level key — likely a setting or file-type section from another tool "
        "sharing this profile format",
        key));
  return report;
}

ValidationReport DeidProfile::validate() const {
  // Dispatches to the validate() of whichever profile version the variant holds.
  return std::visit([](const auto& profile) { return profile.validate(); }, profile_);
}

ValidationReport DeidProfile::validate_yaml(std::string_view yaml) {
  auto profile = from_yaml(yaml);
  // A profile that fails to load yields a report holding only the load error's text.
  if (!profile) return ValidationReport{{}, {profile.error().to_string()}};
  return profile->validate();
}

}  // namespace kiv::deid
