#include "kiv/deid/jitter.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kiv/util/float_text.hpp"
#include "kiv/util/random.hpp"

namespace kiv::deid {

std::int64_t truncate_range(double range) {
  if (std::isnan(range)) return 0;
  // 2^63 is the first double past the largest int64.
  if (range >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (range <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(range);
}

Result<std::int64_t> draw_int_offset(std::int64_t range, double given) {
  if (given == 0) return fail("jitter_range cannot be 0");
  // Drawing again while the offset is 0 would never end on a range of 0, and
  // a negative range has nothing to draw from: both are refused.
  if (range < 0 || given < 0)
    return fail(fmt::format("jitter_range cannot be negative: {}", util::float_text(given)));
  if (range == 0)
    return fail(fmt::format("jitter_range {} leaves no whole offset other than 0", util::float_text(given)));
  std::int64_t offset = 0;
  while (offset == 0) offset = util::random_int(-range, range);
  return offset;
}

Result<double> jitter(double value, std::string_view type, std::optional<double> min,
                      std::optional<double> max, double range) {
  if (range == 0) return fail("jitter_range cannot be 0");
  if (std::isnan(range)) return fail("jitter_range cannot be NaN");
  double offset = 0;
  if (type == "int") {
    offset = static_cast<double>(KIV_TRY(draw_int_offset(truncate_range(range), range)));
  } else {
    // Draw again while the offset is 0; a range so small that products keep
    // rounding to 0 ends after a bounded number of draws.
    for (int draws = 0; offset == 0 && draws < 1000; ++draws) offset = util::random_real(-1.0, 1.0) * range;
    if (offset == 0) return fail(fmt::format("jitter_range {} is too small to draw from", util::float_text(range)));
  }
  double result = value + offset;
  if (min && result < *min) result = *min;
  if (max && result > *max) result = *max;
  return result;
}

}  // namespace kiv::deid
