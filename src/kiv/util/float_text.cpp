#include "kiv/util/float_text.hpp"

#include <charconv>
#include <cmath>

namespace kiv::util {

void append_float_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation with no precision gives the shortest round-trip digits;
  // the largest double needs 309 digits before the point, the smallest
  // subnormal about 770 after it.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buf, end);
}

std::string float_text(double value) {
  std::string s;
  append_float_text(s, value);
  return s;
}

}  // namespace kiv::util
