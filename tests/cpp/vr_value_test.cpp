/*
 * Tests the conversion of DICOM text under a value representation into typed values, and the
 * formatting of doubles as DS strings. show turns a Result<PrimitiveValue> into one comparable
 * line, so each table row is just a VR, an input text and the line expected from
 * validate_vr_value. format_ds is checked against fixed cases and against a large generated
 * sample, and parse_f64 against spellings it must accept or refuse. When a Python with pydicom is
 * found, the sampled DS strings are also handed to pydicom; otherwise that part is skipped after
 * the C++ checks.
 */
#include "kiv/deid/vr_value.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kiv::deid {
namespace {

using dicom::PrimitiveValue;
using dicom::VR;

// The value as one line: "s:a|b", "i:1|2", "f:1.5", or "error: ...".
std::string show(const Result<PrimitiveValue>& r) {
  // An error result is checked before the variant is looked at, so a failed conversion shows as
  // its message with an "error: " prefix.
  if (!r) return "error: " + r.error();
  // Parts are joined with "|", so the backslash-separated parts of the input stay visible; for
  // example " 1.50 \\-2" under DS shows as s:1.5|-2.
  if (const auto* s = std::get_if<std::vector<std::string>>(&*r)) return fmt::format("s:{}", fmt::join(*s, "|"));
  if (const auto* i = std::get_if<std::vector<std::int64_t>>(&*r)) return fmt::format("i:{}", fmt::join(*i, "|"));
  // Anything that is not a string or integer vector is read as the double vector.
  return fmt::format("f:{}", fmt::join(std::get<std::vector<double>>(*r), "|"));
}

// One table row: the VR the text is validated under, the raw text, and the line show() should
// give.
struct ConversionCase {
  VR vr;
  const char* text;
  const char* expected;
};

// Empty text gives an empty string list ("s:"), even under US. DS results stay strings but are
// normalised: spaces are trimmed, trailing zeros dropped and digits cut to what format_ds keeps.
// An overflow such as 1e999 is reported by its formatted value "inf" rather than by the input.
// Under LO the backslash stays inside one string, and UN passes the text through.
static const ConversionCase kConversions[] = {
    {VR::US, "", "s:"},
    {VR::DA, "", "s:"},
    {VR::DA, "20240115", "s:20240115"},
    {VR::DA, "2024011X", "error: 2024011X cannot be parsed as DA"},
    {VR::DA, "6f3f8b50c5bc4039", "error: 6f3f8b50c5bc4039 cannot be parsed as DA"},
    {VR::DA, "20240230", "error: 20240230 cannot be parsed as DA"},
    {VR::DT, "20240115120000", "s:20240115120000"},
    {VR::DT, "20240115120000.123456", "s:20240115120000.123456"},
    {VR::DT, "20240115120000+0100", "s:20240115120000+0100"},
    {VR::DT, "202401151200", "s:202401151200"},
    {VR::DT, "2024011512", "error: 2024011512 cannot be parsed as DT"},  // a date-time needs minutes
    {VR::DT, "20240115", "error: 20240115 cannot be parsed as DT"},
    {VR::TM, "1230", "s:1230"},
    {VR::TM, "123005.5", "s:123005.5"},
    {VR::TM, "12", "error: 12 cannot be parsed as TM"},
    {VR::TM, "2561", "error: 2561 cannot be parsed as TM"},
    {VR::DS, " 1.50 \\-2", "s:1.5|-2"},
    {VR::DS, "1234567890.123456789", "s:1234567890.12346"},
    {VR::DS, "1\\\\2", "error: 1\\\\2 cannot be parsed as DS"},  // an empty part
    {VR::DS, "inf", "error: inf cannot be represented as DS"},
    {VR::DS, "1e999", "error: inf cannot be represented as DS"},
    {VR::DS, "0x10", "error: 0x10 cannot be parsed as DS"},
    {VR::FL, "0.1\\+2", "f:0.10000000149011612|2"},
    {VR::FD, "0.1", "f:0.1"},
    {VR::FD, "abc", "error: abc cannot be parsed as FD"},
    {VR::IS, "-12\\+7", "i:-12|7"},
    {VR::IS, "1.5", "error: 1.5 cannot be parsed as IS"},
    {VR::IS, "9223372036854775808", "error: 9223372036854775808 cannot be parsed as IS"},
    {VR::SS, "-32768", "i:-32768"},
    {VR::SS, "32768", "error: 32768 cannot be parsed as SS"},
    {VR::SL, "2147483648", "error: 2147483648 cannot be parsed as SL"},
    {VR::US, "abc", "error: abc cannot be parsed as US"},
    {VR::US, "-0", "error: -0 cannot be parsed as US"},
    {VR::US, "65535\\ 0 ", "i:65535|0"},
    {VR::UL, "4294967296", "error: 4294967296 cannot be parsed as UL"},
    {VR::LO, "a\\b", "s:a\\b"},
    {VR::UN, "xyz", "s:xyz"},
};

// The VR code and the input are streamed after a failed expectation, so the failing row can be
// told apart from the others.
TEST(ValidateVrValue, ConvertsTextUnderEachVR) {
  for (const ConversionCase& c : kConversions)
    EXPECT_EQ(show(validate_vr_value(c.vr, c.text)), c.expected) << dicom::vr_code(c.vr) << " " << c.text;
}

struct DsCase {
  double x;
  const char* expected;
};

// These rows trace the 16-character limit. 1234567890.123456789 keeps 10+1+5 = 16 characters.
// 123456789012345678.0 switches to exponent form, giving up digits for the "e17" suffix:
// "1.23456789012e17" is also 16 characters. 1e-7 stays plain as the 9-character "0.0000001".
static const DsCase kDsCases[] = {
    {0.1, "0.1"},
    {1e-7, "0.0000001"},
    {1234567890.123456789, "1234567890.12346"},
    {1.2345678901234567e-7, "1.23456789012e-7"},
    {123456789012345678.0, "1.23456789012e17"},
    {-123456789012345.6, "-1.2345678901e14"},
    {-0.0001234567890123, "-0.000123456789"},
    {0.0, "0"},
    {5e-324, "5e-324"},
    {-1.7976931348623157e308, "-1.797693135e308"},
};

TEST(FormatDs, KeepsWhatSixteenCharactersHold) {
  for (const DsCase& c : kDsCases) {
    auto text = format_ds(c.x);
    // ASSERT stops at the first value that cannot be formatted and shows its error message.
    ASSERT_TRUE(text) << c.x << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.x;
  }
  // Non-finite values are refused, and the message names the value as "inf", "-inf" or "NaN".
  EXPECT_EQ(format_ds(std::numeric_limits<double>::infinity()).error(), "inf cannot be represented as DS");
  EXPECT_EQ(format_ds(-std::numeric_limits<double>::infinity()).error(), "-inf cannot be represented as DS");
  EXPECT_EQ(format_ds(std::nan("")).error(), "NaN cannot be represented as DS");
}

// Doubles of every kind: random bits, few-digit decimals at any scale, and
// the neighbourhoods of the points where the notation changes.
std::vector<double> ds_samples() {
  // A fixed seed makes the sample, and any failure it finds, the same on every run.
  std::mt19937_64 rng(20261213);
  std::vector<double> out;
  for (int i = 0; i < 4000; ++i) {
    // Reinterpreting 64 random bits as a double reaches every exponent, subnormals included. The
    // isfinite check drops the infinities and NaNs that some bit patterns give, which format_ds
    // refuses.
    double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) out.push_back(x);
  }
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> unit(-10, 10);
  // A random factor in [-10, 10) scaled by a power of ten from 10^-30 to 10^30 spreads values over
  // every decimal scale in that range.
  for (int i = 0; i < 4000; ++i) out.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
  // For each edge and its negative, twenty single-ulp steps are taken toward zero and twenty away
  // from it, along with relative offsets of k·1e-9 on both sides; at k = 0 those offsets give the
  // edge itself.
  for (double edge : {1e-4, 1e13, 1e14, 1e15, 1e16}) {
    for (double x : {edge, -edge}) {
      double below = x, above = x;
      for (int k = 0; k < 20; ++k) {
        below = std::nextafter(below, 0.0);
        // x * 2 lies beyond x for either sign, so stepping toward it moves away from zero.
        above = std::nextafter(above, x * 2);
        out.insert(out.end(), {below, above, x * (1 + 1e-9 * k), x * (1 - 1e-9 * k)});
      }
    }
  }
  return out;
}

TEST(FormatDs, EveryFiniteDoubleGivesADecimalStringThatPydicomAccepts) {
  std::string lines;
  for (double x : ds_samples()) {
    auto text = format_ds(x);
    ASSERT_TRUE(text) << fmt::format("{:.17g}", x) << ": " << text.error();
    // 16 characters is the length limit every formatted value must meet.
    ASSERT_LE(text->size(), 16u) << *text;
    const double back = std::strtod(text->c_str(), nullptr);
    // The text read back with strtod must lie within a relative 1e-8 of x. For example,
    // 1234567890.123456789 formatted as 1234567890.12346 is off by about 3.2e-6, far below the
    // allowed 12.3.
    ASSERT_LE(std::fabs(back - x), std::fabs(x) * 1e-8) << fmt::format("{:.17g} -> {}", x, *text);
    // One value per line, collected for the pydicom script.
    lines += *text + "\n";
  }
  const std::string python = testing::pydicom_python();
  // The skip comes only after every C++ check above has passed, so only the outside check is given
  // up.
  if (python.empty()) GTEST_SKIP() << "no Python with pydicom";
  testing::TempDir dir;
  testing::write_file(dir.path / "ds.txt", lines);
  // The script prints "invalid" for any string is_valid_ds refuses, and DSfloat raises under
  // strict validation. So anything other than a lone "done" line with exit status 0 fails the
  // test.
  testing::write_file(dir.path / "check.py", R"PY(
import sys
from pydicom.valuerep import DSfloat, is_valid_ds
for line in open(sys.argv[1]):
    s = line.rstrip("\n")
    if not is_valid_ds(s):
        print("invalid", s)
    DSfloat(s, validation_mode=2)  # raises on a value pydicom refuses
print("done")
)PY");
  // stderr is merged into the output, so a Python traceback shows in the failure message.
  const auto [status, output] = testing::run(fmt::format("'{}' '{}' '{}' 2>&1", python, (dir.path / "check.py").string(),
                                                        (dir.path / "ds.txt").string()));
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "done\n");
}

TEST(ParseF64, TakesSignsExponentsAndTheSpecialNames) {
  EXPECT_EQ(parse_f64("+1.5e3"), 1500.0);
  EXPECT_EQ(parse_f64(".5"), 0.5);
  EXPECT_EQ(parse_f64("5."), 5.0);
  EXPECT_EQ(parse_f64("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  // An exponent that underflows gives 0.0 rather than an error.
  EXPECT_EQ(parse_f64("1e-999"), 0.0);
  // Refused: empty or sign-only text, doubled signs, surrounding spaces, hex floats, nan with a
  // payload, an exponent without digits or without a mantissa, and a lone point.
  for (const char* bad : {"", "+", "+-1", " 1", "1 ", "0x1p3", "nan(1)", "1e", "e5", "."})
    EXPECT_FALSE(parse_f64(bad)) << bad;
}

}  // namespace
}  // namespace kiv::deid
