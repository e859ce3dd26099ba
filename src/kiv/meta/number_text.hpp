// Numbers read from metadata texts. The whole text must be the number: no
// white space, no thousands separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::meta {

// An optional "+" or "-" and decimal digits, within signed 64 bits.
std::optional<std::int64_t> parse_int64(std::string_view text);

// A decimal floating-point literal: optional sign, digits with an optional
// point (at least one digit on either side), optional exponent ("e5",
// "E-3"); or "inf", "infinity", "nan" in any case. Values beyond the range
// of a double become infinity or zero.
std::optional<double> parse_float_literal(std::string_view text);

}  // namespace kiv::meta
