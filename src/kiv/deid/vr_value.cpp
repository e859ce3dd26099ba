/*
 * Checks replacement text against a VR and converts it to the value form that VR is stored in.
 * validate_vr_value is the entry point. Empty text becomes an empty text list. DA, DT and TM texts
 * are checked against date and time formats but kept as written. Numeric VRs are split on
 * backslashes, and each piece is trimmed and parsed by parse_parts into DS strings, doubles or
 * 64-bit integers. Any other VR keeps the text as a single string. parse_f64 is the strict number
 * reader for DS, FL and FD, and format_ds fits a double into DS's 16-character limit.
 */
#include "kiv/deid/vr_value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kiv/util/float_text.hpp"
#include "kiv/util/strftime.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

using dicom::PrimitiveValue;
using dicom::VR;

// The DS length limit that format_ds keeps lowering precision to meet.
constexpr std::size_t kMaxDS = 16;

// Only `a` is lowered, so `b` must already be lower case, as every literal passed here is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (util::ascii_lower(a[i]) != b[i]) return false;
  return true;
}

// Integers: an optional sign and digits, within the type's range.
template <class T>
std::optional<T> parse_integer(std::string_view s) {
  // std::from_chars takes no leading '+', so one is stripped here and a following '-' is refused.
  // For example, "+5" parses and "+-5" does not.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (std::is_unsigned_v<T> && !s.empty() && s[0] == '-') return std::nullopt;
  T value{};
  const char* end = s.data() + s.size();
  // An empty piece, trailing junk or a value outside T's range fails. For example, "70000" as US
  // or "-1" as US gives nullopt.
  auto [p, ec] = std::from_chars(s.data(), end, value);
  if (ec != std::errc() || p != end) return std::nullopt;
  return value;
}

// Only the first failing piece is recorded; later pieces are skipped once `error` is set.
Result<PrimitiveValue> parse_parts(VR vr, std::string_view text) {
  const std::string_view name = dicom::vr_code(vr);
  const auto bad = [&] { return fail(fmt::format("{} cannot be parsed as {}", text, name)); };
  std::vector<std::string> ds;
  std::vector<double> floats;
  std::vector<std::int64_t> ints;
  std::optional<std::string> error;
  util::for_each_piece(text, '\\', [&](std::string_view raw) {
    if (error) return;
    const std::string_view part = util::trim(raw);
    switch (vr) {
      case VR::DS: {
        // Each DS piece is parsed and rewritten by format_ds, so the stored text is format_ds's
        // form and not the input's spelling. An infinity or NaN piece fails there.
        const auto x = parse_f64(part);
        if (!x) return void(error = bad().error());
        auto t = format_ds(*x);
        if (!t) return void(error = t.error());
        ds.push_back(std::move(*t));
        return;
      }
      case VR::FL: case VR::FD: {
        const auto x = parse_f64(part);
        if (!x) return void(error = bad().error());
        // A single-precision value keeps only what a float holds.
        floats.push_back(vr == VR::FL ? static_cast<double>(static_cast<float>(*x)) : *x);
        return;
      }
      default: break;
    }
    // Each VR's range is checked through its own integer type and then widened to int64; IS allows
    // the full int64 range.
    std::optional<std::int64_t> v;
    switch (vr) {
      case VR::IS: v = parse_integer<std::int64_t>(part); break;
      case VR::SL: v = parse_integer<std::int32_t>(part); break;
      case VR::SS: v = parse_integer<std::int16_t>(part); break;
      case VR::UL: v = parse_integer<std::uint32_t>(part); break;
      case VR::US: v = parse_integer<std::uint16_t>(part); break;
      default: break;
    }
    if (!v) return void(error = bad().error());
    ints.push_back(*v);
  });
  if (error) return fail(std::move(*error));
  if (vr == VR::DS) return PrimitiveValue(std::move(ds));
  if (vr == VR::FL || vr == VR::FD) return PrimitiveValue(std::move(floats));
  return PrimitiveValue(std::move(ints));
}

// The offset is stripped only when the last five characters are a sign followed by four digits, as
// in a text ending "+0100".
bool parses_as_datetime(std::string_view text) {
  // A trailing UTC offset (+0100) is no part of the date-time itself.
  if (text.size() >= 5) {
    const std::string_view tail = text.substr(text.size() - 5);
    bool digits = true;
    for (char c : tail.substr(1)) digits = digits && util::is_ascii_digit(c);
    if ((tail[0] == '+' || tail[0] == '-') && digits) text.remove_suffix(5);
  }
  static constexpr std::array<std::string_view, 5> kFormats = {
      "%Y%m%d%H%M%S", "%Y%m%d%H%M%S%.f", "%Y%m%d%H%M", "%Y%m%d%H", "%Y%m%d"};
  // Text that parses under any one of these formats into a valid date-time is accepted.
  for (std::string_view format : kFormats)
    if (auto parsed = util::try_parse(text, format); parsed && parsed->to_datetime()) return true;
  return false;
}

bool parses_as_time(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kFormats = {"%H", "%H%M", "%H%M%S", "%H%M%S%.f"};
  for (std::string_view format : kFormats)
    if (auto parsed = util::try_parse(text, format); parsed && parsed->to_time()) return true;
  return false;
}

// Copies the text unchanged.
std::string one_text(std::string_view text) { return std::string(text); }

// "1.5e-07" from the standard library becomes "1.5e-7": no "+", no leading
// zeros in the exponent.
std::string tidy_exponent(std::string_view text) {
  const std::size_t e = text.find('e');
  std::string mantissa(text.substr(0, e));
  std::string_view exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  return fmt::format("{}e{}{}", mantissa, negative ? "-" : "", exponent);
}

// On failure this returns kMaxDS + 1 nines, which is too long, so the caller's size check rejects
// it and moves on.
std::string to_chars_text(double x, std::chars_format format, std::optional<int> precision) {
  std::array<char, 512> buf;
  auto [end, ec] = precision ? std::to_chars(buf.data(), buf.data() + buf.size(), x, format, *precision)
                             : std::to_chars(buf.data(), buf.data() + buf.size(), x, format);
  if (ec != std::errc()) return std::string(kMaxDS + 1, '9');  // too long: try the next precision
  return std::string(buf.data(), end);
}

// Trims only when there is a point, so "100" keeps its zeros. For example, "2.500" becomes "2.5"
// and "3.000" becomes "3".
void strip_fraction_zeros(std::string& text) {
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
}

}  // namespace

// The sign is handled here because from_chars takes no '+'; a second sign, an empty body, or a
// lone sign gives nullopt. "inf", "infinity" and "nan" are matched in any case.
std::optional<double> parse_f64(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double value = 0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars would also take "nan(...)" and "infinity" spellings in the
    // middle of its grammar; only digits, a point and an exponent reach it.
    for (char c : body)
      if (!util::is_ascii_digit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
    const char* end = body.data() + body.size();
    auto [p, ec] = std::from_chars(body.data(), end, value);
    if (p != end) return std::nullopt;
    // Too large a magnitude is infinity and too small one zero, as a float
    // parser that rounds would give.
    if (ec == std::errc::result_out_of_range) {
      const std::size_t e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// The shortest text is kept if it fits in 16 characters. Otherwise the code chooses scientific
// form for a magnitude below 1e-4 or at least 1e14 (1e13 for negatives, leaving room for the
// sign), and fixed form for the rest. For example, 1.0/3 has the 18-character shortest text
// "0.3333333333333333"; in fixed form, precision 15 gives 17 characters and precision 14 gives
// "0.33333333333333", which fits.
Result<std::string> format_ds(double x) {
  if (!std::isfinite(x)) return fail(fmt::format("{} cannot be represented as DS", util::float_text(x)));
  std::string shortest = util::float_text(x);
  if (shortest.size() <= kMaxDS) return shortest;

  const double magnitude = std::log10(std::fabs(x));
  const bool exponent = magnitude < -4 || (x >= 0 && magnitude >= 14) || (x < 0 && magnitude >= 13);
  if (exponent) {
    // The shortest scientific form is tried before any fixed precision.
    std::string text = tidy_exponent(to_chars_text(x, std::chars_format::scientific, std::nullopt));
    if (text.size() <= kMaxDS) return text;
    for (int p = 15; p >= 0; --p) {
      const std::string raw = to_chars_text(x, std::chars_format::scientific, p);
      const std::size_t e = raw.find('e');
      std::string mantissa = raw.substr(0, e);
      // Trailing zeros are stripped from the mantissa alone, before the exponent is joined back
      // on.
      strip_fraction_zeros(mantissa);
      text = tidy_exponent(mantissa + raw.substr(e));
      if (text.size() <= kMaxDS) return text;
    }
  } else {
    for (int p = 15; p >= 0; --p) {
      std::string text = to_chars_text(x, std::chars_format::fixed, p);
      strip_fraction_zeros(text);
      if (text.size() <= kMaxDS) return text;
    }
  }
  // Reached only when even precision 0 does not fit.
  return fail(fmt::format("{} cannot be represented as DS within 16 characters", shortest));
}

Result<PrimitiveValue> validate_vr_value(VR vr, std::string_view text) {
  // Empty text is accepted for every VR before any VR-specific check.
  if (text.empty()) return PrimitiveValue(std::vector<std::string>{});
  switch (vr) {
    case VR::DA:
      // DA accepts only the eight-digit year, month and day form.
      if (!util::parse_date(text, "%Y%m%d")) return fail(fmt::format("{} cannot be parsed as DA", text));
      return PrimitiveValue(std::vector<std::string>{one_text(text)});
    case VR::DT:
      if (!parses_as_datetime(text)) return fail(fmt::format("{} cannot be parsed as DT", text));
      return PrimitiveValue(std::vector<std::string>{one_text(text)});
    case VR::TM:
      if (!parses_as_time(text)) return fail(fmt::format("{} cannot be parsed as TM", text));
      return PrimitiveValue(std::vector<std::string>{one_text(text)});
    case VR::DS: case VR::FL: case VR::FD: case VR::IS: case VR::SL: case VR::SS: case VR::UL:
    case VR::US:
      return parse_parts(vr, text);
    // Any other VR keeps its text as written, without checks.
    default:
      return PrimitiveValue(std::vector<std::string>{one_text(text)});
  }
}

}  // namespace kiv::deid
