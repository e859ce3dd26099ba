#include "kiv/util/levenshtein.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace kiv::util {
namespace {

TEST(Levenshtein, CountsCharacterEdits) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  static const Case kCases[] = {
      {"", "", 0},
      {"remove", "remove", 0},
      {"", "abc", 3},
      {"abcd", "", 4},
      {"jiter-unit", "jitter-unit", 1},   // insertion
      {"remvoe", "remove", 2},            // a swap is two edits, not one
      {"kitten", "sitting", 3},
      {"hash", "hashuid", 3},
      {"salt", "slat", 2},
      {"flaw", "lawn", 2},
      {"\xC3\xA9t\xC3\xA9", "ete", 2},     // é is one character, not two bytes
      {"\xC3\xA9", "\xC3\xA8", 1},         // é → è: one substitution
      {"\xF0\x9F\x98\x80x", "x", 1},       // a four-byte character
      {"\xFF\xFE", "\xFF", 1},             // invalid bytes count one each
      {"\xC3", "\xC3\xA9", 1},             // a lone lead byte is not é
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(levenshtein(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(levenshtein(c.b, c.a), c.distance) << c.b << " / " << c.a;
    // With a limit: the distance up to it, one more beyond it.
    for (std::size_t limit = 0; limit <= 4; ++limit)
      EXPECT_EQ(levenshtein(c.a, c.b, limit), std::min(c.distance, limit + 1)) << c.a << " / " << c.b << " ≤ " << limit;
  }
}

}  // namespace
}  // namespace kiv::util
