// The field actions that change one element: remove, replace-with, hash,
// hashuid and jitter. Each gets the data set (or sequence item) holding the
// element and the target (a public tag, or a private tag named by its
// creator); an absent target or an empty value is no failure, the action
// simply does nothing. A failure leaves the element as it was.
//
//   KIV_CHECK(deid::apply_hash(dataset, dicom::Tag(0x0010, 0x0010), section.salt));
//   KIV_CHECK(deid::apply_replace_with(dataset, target, "ANON", /*insert=*/true));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/deid/profile_units.hpp"
#include "kiv/deid/target.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// Deletes the element, if the target names one.
Result<void> apply_remove(dicom::DataSet& dataset, const FieldTarget& target);

// Puts `text` converted under the element's VR; an absent element is
// inserted (under the dictionary's VR, a private one into its creator's
// block, reserving one) only when `insert` is true.
Result<void> apply_replace_with(dicom::DataSet& dataset, const FieldTarget& target, std::string_view text,
                                bool insert);

// The first 16 hex digits of the salted SHA-256 of the value's text.
Result<void> apply_hash(dicom::DataSet& dataset, const FieldTarget& target,
                        const std::optional<std::string>& salt);

struct UidHashSettings {
  std::optional<std::string> salt;
  std::optional<std::uint64_t> prefix_fields;
  std::optional<std::uint64_t> suffix_fields;
  std::optional<std::string> numeric_name;
};

// hash_uid of the value's text.
Result<void> apply_hash_uid(dicom::DataSet& dataset, const FieldTarget& target, const UidHashSettings& settings);

struct JitterSettings {
  JitterType type = JitterType::Float;
  double range = 2.0;
  std::optional<double> min;
  std::optional<double> max;
};

// A single number plus a random offset, written back to fit the VR: whole
// and clamped to the VR's range for IS, UL and US.
Result<void> apply_jitter(dicom::DataSet& dataset, const FieldTarget& target, const JitterSettings& settings);

}  // namespace kiv::deid
