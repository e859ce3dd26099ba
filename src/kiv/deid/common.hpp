// What every file-type section of a profile shares: the validation report,
// the checks of unrecognised section keys and of file filters, and the
// spelling suggestion for a mistyped key.
//
//   ValidationReport report;
//   report_unknown_keys("dicom", section.other_keys, DICOM_SECTION_KEY_NAMES, report);
//   // errors: "dicom.jiter-unit: unknown key — did you mean 'dicom.jitter-unit'?"
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/deid/yaml_value.hpp"

namespace kiv::deid {

// Keys a mapping held beyond the ones the model knows, with their values, in
// document order.
using OtherKeys = std::vector<std::pair<std::string, YamlValue>>;

// Problems found in a profile. Warnings never make it invalid.
struct ValidationReport {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;

  bool is_valid() const { return errors.empty(); }
};

// Settings of other tools that may stand in a file-type section.
inline constexpr std::array<std::string_view, 3> KNOWN_FOREIGN_SETTING_KEYS = {
    "enforce-file-filter", "secret-key", "force-nonce"};

// The candidate nearest to `key` by edit distance, if one is at most 2 away;
// the earlier candidate wins a tie.
std::optional<std::string_view> closest_key(std::string_view key,
                                            std::span<const std::string_view> candidates);

// Warnings for other tools' settings and errors, with a suggestion where one
// is close, for every other key; keys are taken in byte order.
void report_unknown_keys(std::string_view section, const OtherKeys& other_keys,
                         std::span<const std::string_view> known_keys, ValidationReport& report);

// An error for every pattern of the section's file filter that is not a
// valid glob.
void validate_file_filter(std::string_view section,
                          const std::optional<std::vector<std::string>>& file_filter,
                          ValidationReport& report);

}  // namespace kiv::deid
