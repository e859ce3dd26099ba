/*
 * Pins the exact text of float_text, and of DicomValue::to_text for each value kind, so any change
 * in formatting shows up as a failed case.
 */
#include "kiv/header/dicom_value.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "kiv/util/float_text.hpp"

namespace kiv::header {
namespace {

TEST(FloatText, ShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain decimals at any size with no exponent: 1e21 and 1e39 print every zero and 1.5e-10 prints
  // every leading zero. The sign of -0.0 is kept, and NaN and the infinities print as fixed words.
  const Case cases[] = {
      {1.0, "1"}, {0.5, "0.5"}, {-2.0, "-2"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-0.0, "-0"},
      {1e39, "1000000000000000000000000000000000000000"}, {1.5e-10, "0.00000000015"},
      {123456789.125, "123456789.125"}, {0.0, "0"}, {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::float_text(c.value), c.text) << c.text;
  // The extremes still fit and read back exactly.
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(std::strtod(util::float_text(v).c_str(), nullptr), v);
}

TEST(DicomValue, TextForms) {
  struct Case {
    DicomValue value;
    const char* text;
  };
  // Lists print in brackets with ", " between members and an empty list as "[]". Floats inside
  // lists print as float_text does, and null prints as an empty string.
  const Case cases[] = {
      {DicomValue::integer(-12), "-12"},
      {DicomValue::floating(2.0), "2"},
      {DicomValue::str("DOE^JOHN"), "DOE^JOHN"},
      {DicomValue::str_list({"ORIGINAL", "PRIMARY"}), "[ORIGINAL, PRIMARY]"},
      {DicomValue::str_list({}), "[]"},
      {DicomValue::int_list({1, 2}), "[1, 2]"},
      {DicomValue::float_list({1.0, 0.5}), "[1, 0.5]"},
      {DicomValue::null(), ""},
      {DicomValue::unsupported("x"), "Unsupported(x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_text(), c.text);
}

}  // namespace
}  // namespace kiv::header
