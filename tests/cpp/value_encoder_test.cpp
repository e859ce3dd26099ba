/*
 * Table-driven check of encode_value. It turns a PrimitiveValue holding integers, floats or texts
 * into the bytes of a given VR, in little or big endian, or into an error message. Each row pairs
 * an input with either the exact bytes or the exact message. The loop renders the input for
 * failure output and requires every successful result to report owned().
 */
#include "kiv/dicom/value_encoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kiv::dicom {
namespace {

using Ints = std::vector<std::int64_t>;
using Floats = std::vector<double>;
using Texts = std::vector<std::string>;

// One table row. expected holds the raw bytes for a success and the message text for a failure.
struct Case {
  PrimitiveValue value;
  VR vr;
  bool big_endian;
  std::string expected;  // bytes, or the error text when `error` is set
  bool error = false;
};

// Builds bytes from a list of values, each cut to a char, so B({0x00, 0x02}) is two bytes.
std::string B(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned b : bytes) out += static_cast<char>(b);
  return out;
}

// Renders the value for failure messages: strings are quoted, and numbers go through to_string,
// which prints doubles with six decimals.
std::string describe(const PrimitiveValue& value) {
  std::string out;
  std::visit([&](const auto& list) {
    for (const auto& v : list) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) out += "'" + v + "' ";
      else out += std::to_string(v) + " ";
    }
  }, value);
  return out;
}

// Text VRs pad odd lengths: DERIVED\SECONDARY (17 characters) gains a space, 1.2.3 under UI gains
// a NUL, and byte order never touches text. Integers take the VR's width, so 512 under US is 00 02
// little endian and 02 00 big endian. Texts under binary VRs are trimmed and parsed, so 1e3 under
// US becomes 1000, bytes E8 03. AT splits 0x00100020 into group 0010 and element 0020, each in the
// byte order. Empty values encode to nothing under the VRs tried, SQ included.
const Case kCases[] = {
    // Text VRs: joined with "\", padded to even length (UI with NUL).
    {Texts{"DOE^JOHN"}, VR::PN, false, "DOE^JOHN"},
    {Texts{"DERIVED", "SECONDARY"}, VR::CS, false, "DERIVED\\SECONDARY "},
    {Texts{"1.2.3"}, VR::UI, false, std::string("1.2.3\0", 6)},
    {Texts{"1.2", "3.45"}, VR::UI, true, "1.2\\3.45"},
    {Ints{512}, VR::IS, false, "512 "},
    {Ints{-1, 20}, VR::IS, false, "-1\\20 "},
    {Ints{7}, VR::DS, false, "7 "},
    {Ints{42}, VR::LO, false, "42"},
    {Floats{1.5}, VR::DS, false, "1.5 "},
    {Floats{0.1, -2.0}, VR::DS, false, "0.1\\-2"},
    // DS holds 16 characters: the most precise %g form that fits.
    {Floats{1.0 / 3}, VR::DS, false, "0.33333333333333"},
    {Floats{0.1 + 0.2}, VR::DS, false, "0.3 "},
    {Floats{1e-20}, VR::DS, false, "1e-20 "},
    {Floats{1e20}, VR::DS, false, "1e+20 "},
    {Floats{-1.2345678901234567e-20}, VR::DS, false, "-1.23456789e-20 "},
    {Floats{123456789012345678.0}, VR::DS, false, "1.2345678901e+17"},
    {Floats{1234567890123456.0}, VR::DS, false, "1234567890123456"},
    // Other text VRs take the shortest round-trip text, whatever its length.
    {Floats{1.0 / 3}, VR::LO, false, "0.3333333333333333"},
    {Floats{1e20}, VR::LO, false, "100000000000000000000 "},
    {Floats{3.0}, VR::IS, false, "3 "},
    {Floats{-0.0, -12.0}, VR::IS, false, "0\\-12 "},
    {Floats{2.5}, VR::IS, false, "Cannot encode 2.5 as IS", true},
    {Floats{std::numeric_limits<double>::quiet_NaN()}, VR::IS, false, "Cannot encode NaN as IS", true},
    // Empty values, under any VR.
    {Texts{}, VR::CS, false, ""},
    {Ints{}, VR::US, true, ""},
    {Floats{}, VR::FD, false, ""},
    {Texts{""}, VR::PN, false, ""},
    {Texts{""}, VR::US, false, ""},
    {Ints{}, VR::SQ, false, ""},
    // Integers in the VR's width and byte order.
    {Ints{512}, VR::US, false, B({0x00, 0x02})},
    {Ints{512}, VR::US, true, B({0x02, 0x00})},
    {Ints{1, 65535}, VR::US, true, B({0x00, 0x01, 0xFF, 0xFF})},
    {Ints{65536}, VR::US, false, "Value 65536 out of range for US", true},
    {Ints{-1}, VR::US, false, "Value -1 out of range for US", true},
    {Ints{-32768}, VR::SS, false, B({0x00, 0x80})},
    {Ints{32768}, VR::SS, false, "Value 32768 out of range for SS", true},
    {Ints{-2}, VR::SL, true, B({0xFF, 0xFF, 0xFF, 0xFE})},
    {Ints{std::numeric_limits<std::int32_t>::min() - std::int64_t{1}}, VR::SL, false,
     "Value -2147483649 out of range for SL", true},
    {Ints{4294967295}, VR::UL, false, B({0xFF, 0xFF, 0xFF, 0xFF})},
    {Ints{0x01020304}, VR::UL, true, B({0x01, 0x02, 0x03, 0x04})},
    {Ints{4294967296}, VR::UL, false, "Value 4294967296 out of range for UL", true},
    {Ints{-1}, VR::SV, false, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {Ints{0x0102030405060708}, VR::UV, true, B({1, 2, 3, 4, 5, 6, 7, 8})},
    {Ints{-1}, VR::UV, false, "Value -1 out of range for UV", true},
    {Ints{1, 2}, VR::OW, true, B({0x00, 0x01, 0x00, 0x02})},
    {Ints{-1}, VR::OW, false, "Value -1 out of range for OW", true},
    {Ints{0x01020304}, VR::OL, false, B({0x04, 0x03, 0x02, 0x01})},
    {Ints{1}, VR::OV, false, B({1, 0, 0, 0, 0, 0, 0, 0})},
    // Floats under integer VRs: only integral ones, within range.
    {Floats{3.0}, VR::US, false, B({0x03, 0x00})},
    {Floats{9223372036854775808.0}, VR::UV, false, B({0, 0, 0, 0, 0, 0, 0, 0x80})},
    {Floats{18446744073709551616.0}, VR::UV, false, "Value 18446744073709552000 out of range for UV", true},
    {Floats{70000.0}, VR::US, false, "Value 70000 out of range for US", true},
    {Floats{2.5}, VR::US, false, "Cannot encode 2.5 as US", true},
    {Floats{std::numeric_limits<double>::infinity()}, VR::SL, false, "Cannot encode inf as SL", true},
    // Floats, and integers converted to floats.
    {Ints{1}, VR::FL, false, B({0x00, 0x00, 0x80, 0x3F})},
    {Ints{1}, VR::FL, true, B({0x3F, 0x80, 0x00, 0x00})},
    {Floats{1.5}, VR::FD, false, B({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
    {Floats{1.5}, VR::FD, true, B({0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
    {Floats{0.5, 1.0}, VR::OF, false, B({0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F})},
    {Floats{-2.0}, VR::OD, true, B({0xC0, 0, 0, 0, 0, 0, 0, 0})},
    {Floats{0x1p128}, VR::FL, false, "Value 340282366920938500000000000000000000000 out of range for FL", true},
    // Texts under binary VRs are read as numbers.
    {Texts{"12", " 7 "}, VR::US, false, B({0x0C, 0x00, 0x07, 0x00})},
    {Texts{"+5"}, VR::SS, true, B({0x00, 0x05})},
    {Texts{"1e3"}, VR::US, false, B({0xE8, 0x03})},
    {Texts{"1.5 "}, VR::FD, false, B({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
    {Texts{"abc"}, VR::US, false, "Cannot encode abc as US", true},
    {Texts{"2.5"}, VR::UL, false, "Cannot encode 2.5 as UL", true},
    {Texts{"1", ""}, VR::US, false, "Cannot encode  as US", true},
    {Texts{"70000"}, VR::US, false, "Value 70000 out of range for US", true},
    // AT: a 32-bit tag, group then element, each in the byte order.
    {Ints{0x00100020}, VR::AT, false, B({0x10, 0x00, 0x20, 0x00})},
    {Ints{0x00100020}, VR::AT, true, B({0x00, 0x10, 0x00, 0x20})},
    {Ints{0x100000000}, VR::AT, false, "Value 4294967296 out of range for AT", true},
    {Texts{"(0028,0010)", "PatientName"}, VR::AT, true, B({0x00, 0x28, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10})},
    {Texts{"nonsense"}, VR::AT, false, "Cannot encode nonsense as AT", true},
    // OB and UN: one byte per integer, padded with NUL; UN text as its bytes.
    {Ints{1, 2, 255}, VR::OB, true, B({0x01, 0x02, 0xFF, 0x00})},
    {Ints{256}, VR::OB, false, "Value 256 out of range for OB", true},
    {Ints{7}, VR::UN, false, B({0x07, 0x00})},
    {Texts{"ABC"}, VR::UN, false, "ABC "},
    {Ints{1}, VR::SQ, false, "Cannot encode a value as SQ", true},
};

// Rows are checked in order. A failed ASSERT returns from the test at the first bad row, so later
// rows go unreported.
TEST(ValueEncoder, Table) {
  for (const Case& c : kCases) {
    auto bytes = encode_value(c.value, c.vr, c.big_endian);
    // Produces text such as "512 as US big endian" that names the failing row.
    const std::string input = describe(c.value) + "as " + std::string(vr_code(c.vr)) +
                              (c.big_endian ? " big endian" : "");
    if (c.error) {
      ASSERT_FALSE(bytes) << input;
      EXPECT_EQ(bytes.error(), c.expected) << input;
    } else {
      // The streamed bytes.error() is evaluated only if the assertion fails, which is exactly when
      // bytes holds an error.
      ASSERT_TRUE(bytes) << input << ": " << bytes.error();
      EXPECT_EQ(bytes->view(), c.expected) << input;
      // Checked for every successful row, including the empty results.
      EXPECT_TRUE(bytes->owned()) << input;
    }
  }
}

}  // namespace
}  // namespace kiv::dicom
