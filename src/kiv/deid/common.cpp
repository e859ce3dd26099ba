/*
 * Checks a profile section's keys and file filters and adds what it finds to a ValidationReport.
 * report_unknown_keys sorts the section's unrecognised keys, then for each one either warns that
 * it belongs to another tool or records an error, with a suggestion from closest_key where a known
 * or foreign key is near enough. validate_file_filter compiles each filter pattern and records why
 * any that fail were rejected.
 */
#include "kiv/deid/common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv/util/glob.hpp"
#include "kiv/util/levenshtein.hpp"

namespace kiv::deid {

std::optional<std::string_view> closest_key(std::string_view key,
                                            std::span<const std::string_view> candidates) {
  constexpr std::size_t kMaxDistance = 2;
  std::optional<std::string_view> best;
  // Starting one above the limit means only a distance of at most 2 is taken, and the strict "<"
  // below keeps the earlier of two equally near candidates.
  std::size_t best_distance = kMaxDistance + 1;
  for (std::string_view candidate : candidates) {
    const std::size_t d = util::levenshtein(key, candidate, kMaxDistance);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

void report_unknown_keys(std::string_view section, const OtherKeys& other_keys,
                         std::span<const std::string_view> known_keys, ValidationReport& report) {
  if (other_keys.empty()) return;
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : other_keys) keys.push_back(key);
  // Sorting makes the messages come out in byte order, not document order, so reordering a
  // profile's keys does not change the report.
  std::sort(keys.begin(), keys.end());

  // The foreign keys are candidates too, so "secret-kye" gets "secret-key" as its suggestion
  // rather than only a plain error.
  std::vector<std::string_view> candidates(known_keys.begin(), known_keys.end());
  candidates.insert(candidates.end(), KNOWN_FOREIGN_SETTING_KEYS.begin(),
                    KNOWN_FOREIGN_SETTING_KEYS.end());

  for (std::string_view key : keys) {
    if (std::ranges::find(KNOWN_FOREIGN_SETTING_KEYS, key) != KNOWN_FOREIGN_SETTING_KEYS.end()) {
      report.warnings.push_back(fmt::format(
          "{}.{}: a documented setting from another tool sharing this profile format — not "
          "applied by this engine",
          section, key));
    } else if (auto suggestion = closest_key(key, candidates)) {
      report.errors.push_back(fmt::format("{0}.{1}: unknown key — did you mean '{0}.{2}'?",
                                          section, key, *suggestion));
    } else {
      report.errors.push_back(fmt::format(
          "{}.{}: unknown key — not one of this engine's settings, or a documented cross-tool "
          "global setting",
          section, key));
    }
  }
}

void validate_file_filter(std::string_view section,
                          const std::optional<std::vector<std::string>>& file_filter,
                          ValidationReport& report) {
  if (!file_filter) return;
  // The index is written into the message as file-filter[k], so it must stay the position in the
  // list.
  for (std::size_t k = 0; k < file_filter->size(); ++k) {
    const std::string& pattern = (*file_filter)[k];
    if (auto glob = util::Glob::compile(pattern); !glob)
      report.errors.push_back(fmt::format("{}.file-filter[{}]: invalid glob '{}': {}", section, k,
                                          pattern, glob.error()));
  }
}

}  // namespace kiv::deid
