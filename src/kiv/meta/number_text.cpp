/*
 * Strict number parsers. Each checks the whole text against its own grammar first and only then
 * hands it to std::from_chars, so from_chars never sees input it would read only in part.
 */
#include "kiv/meta/number_text.hpp"
#include "kiv/util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kiv::meta {
namespace {

// Compares ASCII letters without regard to case against `lower`, which must already be in lower
// case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (util::ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  // A lone sign leaves no digits and gives nothing.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!util::is_ascii_digit(c)) return std::nullopt;
  // from_chars takes "-" but not "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // A value outside int64 comes back from from_chars as result_out_of_range and gives nothing.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float_literal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // These are handled before the digit grammar, which would refuse them; "-INF" gives negative
  // infinity.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Digits [. digits] [e [sign] digits], with a digit somewhere in the mantissa.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && util::is_ascii_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && util::is_ascii_digit(body[i])) ++i, ++frac_digits;
  }
  // An empty body, or a point with no digit on either side, is refused; "5." and ".5" both pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && util::is_ascii_digit(body[i])) ++i;
    // An "e" must be followed by at least one digit.
    if (i == exp_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars reports both overflow and underflow this way. For "1e400" the exponent is 400 and
  // the first digit sits at position 1, so 401 > 0 gives infinity. For "0.0001e-400" the position
  // is -3, and the sum -403 gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one follows from where the
    // first significant digit sits.
    long exponent = 0;
    // A mantissa_end before the end of the body means an exponent follows, and the grammar check
    // has already made sure it has digits.
    if (mantissa_end < body.size()) {
      std::string_view e = body.substr(mantissa_end + 1);
      const bool e_negative = e.front() == '-';
      if (e.front() == '+' || e.front() == '-') e.remove_prefix(1);
      // Clamped at a million so that a long exponent cannot overflow `exponent`.
      for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
      if (e_negative) exponent = -exponent;
    }
    long position = 0;  // decimal exponent of the first significant digit, plus one
    std::size_t k = 0;
    while (k < int_digits && body[k] == '0') ++k;
    if (k < int_digits) {
      position = static_cast<long>(int_digits - k);
    } else {
      // Skips the point at index int_digits, then any leading zeros of the fraction.
      std::size_t f = int_digits + 1;
      while (f < mantissa_end && body[f] == '0') ++f;
      position = -static_cast<long>(f - int_digits - 1);
    }
    v = exponent + position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace kiv::meta
