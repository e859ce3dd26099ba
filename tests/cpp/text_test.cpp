#include "kiv/util/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kiv::util {
namespace {

TEST(Utf8, ReadsOneCharacterOrOneInvalidByte) {
  struct Case {
    std::string text;
    std::size_t pos;
    char32_t code_point;
    std::size_t length;
  };
  static const Case kCases[] = {
      {"a", 0, U'a', 1},
      {std::string("\0", 1), 0, 0, 1},
      {"\x7F", 0, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},                    // smallest two-byte character
      {"x\xC3\xA9y", 1, 0xE9, 2},                  // read from the middle
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},        // the last code point
      // Invalid: the byte alone, moved past U+10FFFF.
      {"\x80", 0, 0x110080, 1},                    // stray continuation byte
      {"\xC0\x80", 0, 0x1100C0, 1},                // overlong NUL
      {"\xC1\xBF", 0, 0x1100C1, 1},                // overlong
      {"\xE0\x9F\xBF", 0, 0x1100E0, 1},            // overlong three-byte
      {"\xF0\x8F\xBF\xBF", 0, 0x1100F0, 1},        // overlong four-byte
      {"\xED\xA0\x80", 0, 0x1100ED, 1},            // surrogate
      {"\xED\xBF\xBF", 0, 0x1100ED, 1},            // surrogate
      {"\xF4\x90\x80\x80", 0, 0x1100F4, 1},        // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0x1100F5, 1},
      {"\xF8\x88\x80\x80\x80", 0, 0x1100F8, 1},    // five-byte form
      {"\xFF", 0, 0x1100FF, 1},
      {"\xC3", 0, 0x1100C3, 1},                    // cut short
      {"\xE2\x82", 0, 0x1100E2, 1},                // cut short
      {"\xC3(", 0, 0x1100C3, 1},                   // not a continuation byte
      {"\xE2\x82(", 0, 0x1100E2, 1},
  };
  for (const Case& c : kCases) {
    const Utf8Char got = next_utf8_char(c.text, c.pos);
    EXPECT_EQ(got.code_point, c.code_point) << "input " << testing::PrintToString(c.text);
    EXPECT_EQ(got.length, c.length) << "input " << testing::PrintToString(c.text);
    EXPECT_EQ(is_invalid_utf8(got), c.code_point >= 0x110000)
        << "input " << testing::PrintToString(c.text);
  }
}

TEST(Utf8, ValidatesWholeTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  static const Case kCases[] = {
      {"", true},
      {"plain ASCII", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"caf\xC3", false},                 // cut short at the end
      {"\xC3\xA9\x80", false},            // stray continuation after a character
      {"ok\xC0\x80ok", false},            // overlong in the middle
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
  };
  for (const Case& c : kCases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << "input " << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace kiv::util
