/*
 * Checks Glob::compile and Glob::matches against tables of patterns. The tests cover which whole
 * names a compiled pattern accepts, the exact error text for each rejected pattern, that a
 * compiled Glob keeps its source text and still works after copying, and that a pattern prone to
 * backtracking finishes quickly on a long name. compile returns a value that holds either a Glob
 * or an error text, so each case first asserts success or failure and only then calls matches or
 * error().
 */
#include "kiv/util/glob.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kiv::util {
namespace {

// Each row goes through compile and then matches. A row that fails to compile stops the test and
// prints the pattern with its error, so it is not reported as a plain mismatch.
TEST(Glob, MatchesWholeNames) {
  // Outlives the table, which only points at it.
  static const std::string kManyA(200, 'a');
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The rows cover the star, the question mark, bracket classes with negation and ranges, and the
  // recursive ** path component. The last row has a 200-byte name of only 'a' and no 'b', so a
  // matcher that tries every split point for each star would take a long time to reject it.
  static const Case kCases[] = {
      {"*.dcm", "x.dcm", true},
      {"*.dcm", "a/b/x.dcm", true},        // "*" crosses "/"
      {"*.dcm", "x.DCM", false},           // case matters
      {"*.dcm", "x.dcm.gz", false},        // whole name, not a search
      {"*.dcm", ".dcm", true},
      {"*", ".hidden", true},              // no special leading dot
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "/", true},
      {"?", "\xC3\xA9", true},             // one character, two bytes
      {"??", "\xC3\xA9", false},
      {"a?c", "abc", true},
      {"IM_[0-9][0-9]*", "IM_01.dcm", true},
      {"IM_[0-9][0-9]*", "IM_A1.dcm", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "x", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[*]", "*", true},                  // brackets make a metacharacter literal
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[[]", "[", true},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},   // range of code points
      {"\\*", "\\abc", true},              // no escape character
      {"**", "a/b/c", true},
      {"**", "", true},
      {"**/x.dcm", "x.dcm", true},         // zero directories
      {"**/x.dcm", "a/b/x.dcm", true},
      {"**/x.dcm", "a/bx.dcm", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**", "a/x/y", true},
      {"a/**", "b/x", false},
      {"**/**/x", "x", true},
      {"*a*a*a*a*a*b", kManyA.c_str(), false},
  };
  for (const Case& c : kCases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

TEST(Glob, RejectsInvalidPatternsWithAMessage) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  static const Case kCases[] = {
      {"[", "unclosed character class at offset 0"},
      {"a[bc", "unclosed character class at offset 1"},
      {"[]", "unclosed character class at offset 0"},
      {"[!]", "unclosed character class at offset 0"},
      {"x[z-a]", "invalid range 'z-a' in character class at offset 2"},
      {"***", "too many '*' in a row at offset 0"},
      {"a/***/b", "too many '*' in a row at offset 2"},
      {"a**", "recursive wildcard '**' must be a whole path component at offset 1"},
      {"**a", "recursive wildcard '**' must be a whole path component at offset 0"},
      {"a/**b", "recursive wildcard '**' must be a whole path component at offset 2"},
  };
  for (const Case& c : kCases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_FALSE(g.has_value()) << c.pattern;
    EXPECT_EQ(g.error(), c.message) << c.pattern;
  }
}

// The copy is made from the dereferenced result, and both the copy and the original must still
// match afterwards.
TEST(Glob, CompiledPatternKeepsItsTextAndIsReusable) {
  auto g = Glob::compile("*.dcm");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->pattern(), "*.dcm");
  Glob copy = *g;
  EXPECT_TRUE(copy.matches("a.dcm"));
  EXPECT_TRUE(g->matches("b.dcm"));
}

// Nine stars before a final 'b', tested on a 20000-byte name of only 'a'. Retrying every split for
// each star would run far past the one-second bound checked here.
TEST(Glob, ManyStarsOnALongNameStayFast) {
  auto g = Glob::compile("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g.has_value());
  const std::string name(20000, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(g->matches(name));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace kiv::util
