// Random offsets: the jitter action's noise on a number, and the whole
// offsets that date jitter draws in its units. Drawn from the per-thread
// random source, so results are not reproducible.
//
//   deid::jitter(120, "int", std::nullopt, std::nullopt, 2);  // 118, 119, 121 or 122
//   deid::draw_int_offset(10, 10.0);                          // -10..-1 or 1..10
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::deid {

// A float range truncated toward zero, saturating at the 64-bit limits; NaN is 0.
std::int64_t truncate_range(double range);

// A whole number drawn uniformly from -range..range, never 0. `given` is the
// range as the profile wrote it, for messages: "jitter_range cannot be 0", or
// a message naming it when it truncates to 0 or is negative (no offset to draw).
Result<std::int64_t> draw_int_offset(std::int64_t range, double given);

// `value` plus a random offset: for type "int" a whole offset from
// draw_int_offset(truncate_range(range)), for any other type a non-zero
// float in [-|range|, |range|]; then held within `min` and `max`.
Result<double> jitter(double value, std::string_view type, std::optional<double> min,
                      std::optional<double> max, double range);

}  // namespace kiv::deid
