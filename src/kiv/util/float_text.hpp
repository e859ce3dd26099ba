// Text of a double: the shortest decimal that reads back as the same number,
// never in exponent form ("1", "0.5", "1000000000000000000000", "0.0000001"),
// and "NaN", "inf", "-inf" for the special values.
#pragma once

#include <string>

namespace kiv::util {

std::string float_text(double value);
void append_float_text(std::string& out, double value);

}  // namespace kiv::util
