/*
 * Turns a PrimitiveValue into the bytes of one element. Empty values give no bytes, text VRs and
 * UN given text get joined text, and every other VR converts each entry to a Number and writes it
 * as a range-checked fixed-width integer or as an IEEE float. Any entry that cannot be encoded
 * fails the whole call with a message naming it and the VR, and every successful result has even
 * length.
 */
#include "kiv/dicom/value_encoder.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "kiv/dicom/field_path.hpp"
#include "kiv/util/float_text.hpp"
#include "kiv/util/text.hpp"

namespace kiv::dicom {
namespace {

using Int128 = __int128;

constexpr std::size_t kMaxDSLength = 16;

std::string number_text(std::int64_t v) { return fmt::format("{}", v); }
std::string number_text(double v) { return util::float_text(v); }

// DS allows 16 characters: the shortest round-trip text when it fits,
// otherwise the most precise %g form that does.
std::string ds_text(double v) {
  std::string text = util::float_text(v);
  if (text.size() <= kMaxDSLength) return text;
  char buf[64];
  // Lower precisions give shorter %g text, which drops trailing zeros and takes exponent form for
  // large or small magnitudes; at precision 1 a finite double needs at most seven characters, as
  // in -1e-300, so the loop returns a fit for the finite values it is given.
  for (int precision = 16; precision >= 1; --precision) {
    const int n = std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (n > 0 && static_cast<std::size_t>(n) <= kMaxDSLength) return std::string(buf, n);
  }
  return text;
}

bool is_integral(double v) { return std::isfinite(v) && std::trunc(v) == v; }

Result<std::string> float_as_text(double v, VR vr) {
  // No text value spells infinity or NaN (DS and IS have no such numbers, a
  // date or a name even less); binary floats keep them.
  if (!std::isfinite(v)) return fail(fmt::format("Cannot encode {} as {}", util::float_text(v), vr_code(vr)));
  if (vr == VR::DS) return ds_text(v);
  if (vr != VR::IS) return util::float_text(v);
  // IS takes whole numbers only: 3.0 becomes "3", while 3.5 fails.
  if (!is_integral(v)) return fail(fmt::format("Cannot encode {} as IS", util::float_text(v)));
  return fmt::format("{:.0f}", v + 0.0);  // + 0.0 turns -0 into 0
}

Result<std::string> encode_text(const PrimitiveValue& value, VR vr) {
  std::string out;
  bool first = true;
  // Hands back the output with a backslash already added before every value but the first, so each
  // branch only appends its value text.
  auto next = [&]() -> std::string& {
    if (!first) out += '\\';
    first = false;
    return out;
  };
  if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&value)) {
    for (std::int64_t v : *ints) next() += number_text(v);
  } else if (const auto* floats = std::get_if<std::vector<double>>(&value)) {
    for (double v : *floats) next() += KIV_TRY(float_as_text(v, vr));
  } else {
    for (const std::string& text : std::get<std::vector<std::string>>(value)) next() += text;
  }
  // An odd total gets one pad byte: NUL for UI and a space for any other VR, UN given as text
  // included.
  if (out.size() % 2) out += vr == VR::UI ? '\0' : ' ';
  return out;
}

// One number of a binary value, as given or parsed from text; `text` is how
// messages show it.
struct Number {
  bool is_float = false;
  std::int64_t i = 0;
  double d = 0;
  std::string text;
};

std::optional<Number> parse_number(std::string_view s) {
  s = util::trim(s);
  // from_chars accepts no leading plus, so one is dropped; "+-5" keeps its plus and fails, as does
  // a lone "+".
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  const char* end = s.data() + s.size();
  Number n;
  n.text = std::string(s);
  // The integer parse must consume the whole text; "1.5", "1e3" or a number beyond int64 such as
  // "9223372036854775808" falls through to the float parse, and the later checks still accept that
  // last one as 2^63 for UV.
  if (auto [p, ec] = std::from_chars(s.data(), end, n.i); ec == std::errc() && p == end) return n;
  n.is_float = true;
  if (auto [p, ec] = std::from_chars(s.data(), end, n.d); ec == std::errc() && p == end) return n;
  return std::nullopt;
}

// AT texts name tags: ggggeeee, gggg,eeee, (gggg,eeee) or a keyword.
std::optional<Number> parse_tag_number(std::string_view s) {
  s = util::trim(s);
  auto tag = parse_tag_text(s);
  if (!tag) tag = tag_of_keyword(s);
  if (!tag) return std::nullopt;
  // The tag's value is kept as one integer; encode_integers writes its high 16 bits as the group
  // and its low 16 as the element.
  return Number{false, static_cast<std::int64_t>(tag->value()), 0, std::string(s)};
}

Result<std::vector<Number>> numbers_of(const PrimitiveValue& value, VR vr) {
  std::vector<Number> out;
  if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&value)) {
    for (std::int64_t v : *ints) out.push_back({false, v, 0, number_text(v)});
  } else if (const auto* floats = std::get_if<std::vector<double>>(&value)) {
    for (double v : *floats) out.push_back({true, 0, v, number_text(v)});
  } else {
    for (const std::string& text : std::get<std::vector<std::string>>(value)) {
      auto n = vr == VR::AT ? parse_tag_number(text) : parse_number(text);
      if (!n) return fail(fmt::format("Cannot encode {} as {}", text, vr_code(vr)));
      out.push_back(std::move(*n));
    }
  }
  return out;
}

// Bounds are Int128 so the full uint64 and int64 ranges, and values cast from doubles up to 2^100,
// compare exactly with no signed and unsigned mixing.
struct IntegerKind {
  unsigned width;
  Int128 min, max;
};

std::optional<IntegerKind> integer_kind(VR vr) {
  constexpr Int128 kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
  constexpr Int128 kU64 = static_cast<Int128>(std::numeric_limits<std::uint64_t>::max());
  switch (vr) {
    case VR::OB: case VR::UN: return IntegerKind{1, 0, kU8};
    case VR::US: case VR::OW: return IntegerKind{2, 0, kU16};
    case VR::SS: return IntegerKind{2, -32768, 32767};
    case VR::UL: case VR::OL: case VR::AT: return IntegerKind{4, 0, kU32};
    case VR::SL:
      return IntegerKind{4, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case VR::UV: case VR::OV: return IntegerKind{8, 0, kU64};
    case VR::SV:
      return IntegerKind{8, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    // Text VRs and SQ are handled before this is asked, so only FL, FD, OF and OD reach the float
    // path.
    default: return std::nullopt;
  }
}

void put_uint(std::string& out, std::uint64_t v, unsigned width, bool big_endian) {
  for (unsigned k = 0; k < width; ++k) {
    // Byte k is the k-th least significant byte in little endian and the k-th most significant in
    // big endian: 0x1234 at width 2 goes out as 34 12 or 12 34.
    const unsigned shift = 8 * (big_endian ? width - 1 - k : k);
    out += static_cast<char>((v >> shift) & 0xFF);
  }
}

Result<std::string> encode_integers(const std::vector<Number>& numbers, VR vr, const IntegerKind& kind,
                                    bool big_endian) {
  std::string out;
  out.reserve(numbers.size() * kind.width);
  for (const Number& n : numbers) {
    Int128 v = n.i;
    if (n.is_float) {
      if (!is_integral(n.d)) return fail(fmt::format("Cannot encode {} as {}", n.text, vr_code(vr)));
      // Beyond 2^100 every VR is out of range; the bound keeps the cast defined.
      if (std::fabs(n.d) >= 0x1p100) return fail(fmt::format("Value {} out of range for {}", n.text, vr_code(vr)));
      v = static_cast<Int128>(n.d);
    }
    if (v < kind.min || v > kind.max)
      return fail(fmt::format("Value {} out of range for {}", n.text, vr_code(vr)));
    // A negative value becomes its two's complement and put_uint keeps the low bytes: SS -2 is
    // written FE FF in little endian.
    const auto bits = static_cast<std::uint64_t>(v);
    if (vr == VR::AT) {  // group, then element, each a 16-bit value
      // Each half is its own 16-bit unit, so (0010,0020) in little endian is 10 00 20 00, not a
      // reversed 32-bit word.
      put_uint(out, bits >> 16, 2, big_endian);
      put_uint(out, bits & 0xFFFF, 2, big_endian);
    } else {
      put_uint(out, bits, kind.width, big_endian);
    }
  }
  return out;
}

Result<std::string> encode_floats(const std::vector<Number>& numbers, VR vr, bool big_endian) {
  const bool single = vr == VR::FL || vr == VR::OF;
  std::string out;
  out.reserve(numbers.size() * (single ? 4 : 8));
  for (const Number& n : numbers) {
    const double d = n.is_float ? n.d : static_cast<double>(n.i);
    if (single) {
      // Only finite values beyond the float range fail; infinities and NaN convert to their
      // single-precision forms.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return fail(fmt::format("Value {} out of range for {}", n.text, vr_code(vr)));
      put_uint(out, std::bit_cast<std::uint32_t>(static_cast<float>(d)), 4, big_endian);
    } else {
      put_uint(out, std::bit_cast<std::uint64_t>(d), 8, big_endian);
    }
  }
  return out;
}

bool is_empty(const PrimitiveValue& value) {
  return std::visit([](const auto& list) { return list.empty(); }, value);
}

// A single empty text is the empty value under any VR (a None from Python).
bool is_empty_text(const PrimitiveValue& value) {
  const auto* texts = std::get_if<std::vector<std::string>>(&value);
  return texts && texts->size() == 1 && texts->front().empty();
}

}  // namespace

Result<Bytes> encode_value(const PrimitiveValue& value, VR vr, bool big_endian) {
  // Both empty forms encode as zero bytes under every VR, SQ included, since this runs before any
  // VR check.
  if (is_empty(value) || is_empty_text(value)) return Bytes(std::string());
  // UN takes text as its own bytes, like a text VR.
  if (is_text(vr) || (vr == VR::UN && std::holds_alternative<std::vector<std::string>>(value)))
    return Bytes(KIV_TRY(encode_text(value, vr)));
  if (vr == VR::SQ) return fail("Cannot encode a value as SQ");
  const std::vector<Number> numbers = KIV_TRY(numbers_of(value, vr));
  std::string out;
  if (auto kind = integer_kind(vr)) out = KIV_TRY(encode_integers(numbers, vr, *kind, big_endian));
  else out = KIV_TRY(encode_floats(numbers, vr, big_endian));
  // Only OB and UN, one byte per number, can end odd: three numbers under OB become four bytes
  // ending in NUL.
  if (out.size() % 2) out += '\0';
  return Bytes(std::move(out));
}

}  // namespace kiv::dicom
