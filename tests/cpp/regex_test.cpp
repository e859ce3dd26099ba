/*
 * Checks the Regex wrapper end to end: compile errors with the engine's message and pattern
 * offset, whole-text versus anywhere matching, captures by number and name, repeated finds,
 * find_all, replacement, the backtracking cutoff, subjects that are not valid UTF-8, and one
 * compiled pattern used from several threads. Every test compiles through re, so a bad pattern
 * fails the test but still yields a Regex for the remaining expectations. Positions reported by
 * Match are byte offsets into the subject, not character counts.
 */
#include "kiv/util/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kiv::util {
namespace {

// Compiles with the given options. On failure the expectation records the pattern and the engine
// message, and an empty fixed pattern is returned so that the caller never dereferences an empty
// result.
Regex re(std::string_view pattern, Regex::Options options = {}) {
  auto r = Regex::compile(pattern, options);
  EXPECT_TRUE(r.has_value()) << pattern << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : Regex::compile_fixed("");
}

// The offset is the byte position in the pattern where the engine stopped. For "(" it is 1, the
// end of the pattern, and in "a{3,1}" it is 5, the closing brace.
TEST(Regex, CompileErrorsCarryTheEngineTextAndOffset) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  static const Case kCases[] = {
      {"(", "missing closing parenthesis at offset 1"},
      {"a)", "unmatched closing parenthesis at offset 1"},
      {"[a", "missing terminating ] for character class at offset 2"},
      {"a{3,1}", "numbers out of order in {} quantifier at offset 5"},
      {"(?P<n>a)(?P<n>b)", "two named subpatterns have the same name (PCRE2_DUPNAMES not set) at offset 14"},
      {"\\k<nope>", "reference to non-existent subpattern at offset 3"},
  };
  for (const Case& c : kCases) {
    auto r = Regex::compile(c.pattern);
    ASSERT_FALSE(r.has_value()) << c.pattern;
    EXPECT_EQ(r.error(), c.message) << c.pattern;
  }
}

// full_match must consume the whole text, while search may match anywhere. Case folding comes
// either from the case_insensitive option or from an inline (?i).
TEST(Regex, FullMatchSearchAndCase) {
  struct Case {
    const char* pattern;
    bool case_insensitive;
    const char* text;
    bool full;
    bool found;
  };
  static const Case kCases[] = {
      {"abc", false, "abc", true, true},
      {"abc", false, "xabcx", false, true},
      {"abc", false, "ABC", false, false},
      {"abc", true, "ABC", true, true},
      {"(?i)abc", false, "aBc", true, true},
      {"a|ab", false, "ab", true, true},       // full match backtracks into the longer branch
      {"^abc$", false, "abc\n", false, false},  // $ is the very end, not before a newline
      {"(?m)^b$", false, "a\nb\nc", false, true},
      {"", false, "", true, true},
      {"", false, "x", false, true},
      {"\\d+", false, "12a", false, true},
      {".", false, "\xC3\xA9", true, true},  // one code point, two bytes
      {"[^\\\\\"()]{1,3}", false, "\xC3\xA9\xC3\xA9\xC3\xA9", true, true},
      {"\\s", false, "\xC2\xA0", true, true},  // no-break space is white space
  };
  for (const Case& c : kCases) {
    Regex r = re(c.pattern, {.case_insensitive = c.case_insensitive});
    EXPECT_EQ(r.full_match(c.text), c.full) << c.pattern << " on " << c.text;
    EXPECT_EQ(r.search(c.text), c.found) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, FindReportsGroupsAndOffsets) {
  Regex r = re(R"((\d+)(x)?-(?P<tail>[a-z]+))");
  EXPECT_EQ(r.capture_count(), 3u);
  std::string text = "id 42-abc 7x-de";
  auto m = r.find(text);
  ASSERT_TRUE(m);
  // In "id 42-abc 7x-de" the first match covers bytes 3 up to 9. Size 4 counts the whole match
  // plus the three groups.
  EXPECT_EQ(m->start(), 3u);
  EXPECT_EQ(m->end(), 9u);
  EXPECT_EQ(m->str(), "42-abc");
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(m->group(1), "42");
  EXPECT_EQ(m->group(2), std::nullopt);  // did not take part
  EXPECT_EQ(m->group(3), "abc");
  EXPECT_EQ(m->group("tail"), "abc");
  EXPECT_EQ(m->group("nope"), std::nullopt);
  EXPECT_EQ(m->group(9), std::nullopt);
  EXPECT_EQ(m->span(1), (std::pair<std::size_t, std::size_t>{3, 5}));

  // Resuming at the previous end, 9, finds the second match, and in that match the optional x
  // group did take part.
  auto next = r.find(text, m->end());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->str(), "7x-de");
  EXPECT_EQ(next->group(2), "x");
  // The second match ends at 15, the text's length, so nothing is left. A start beyond the length
  // also just returns no match.
  EXPECT_FALSE(r.find(text, next->end()));
  EXPECT_FALSE(r.find(text, text.size() + 1));
}

TEST(Regex, FindFromOffsetSeesTheTextBefore) {
  Regex r = re(R"((?<=a)b|\bc)");
  // Starting at 1 does not hide byte 0. The look-behind sees the a before b, so the match begins
  // at 1.
  auto m = r.find("abxc", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);
  EXPECT_FALSE(r.find("xc", 1));  // no word boundary between x and c
}

TEST(Regex, NamedGroupsInPatternOrder) {
  // Mixes the (?P<name>) and (?<name>) syntax. The unnamed (b) takes number 2 and is left out of
  // named_groups, which lists names with their numbers in pattern order, not sorted.
  Regex r = re(R"((?P<zeta>a)(b)(?<alpha>c)(?P<mid>d)?)");
  std::vector<std::pair<std::string, std::size_t>> expected = {
      {"zeta", 1}, {"alpha", 3}, {"mid", 4}};
  EXPECT_EQ(r.named_groups(), expected);
  auto m = r.find("abc");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("zeta"), "a");
  EXPECT_EQ(m->group("alpha"), "c");
  EXPECT_EQ(m->group("mid"), std::nullopt);
}

TEST(Regex, LookAroundAndBackReferences) {
  EXPECT_TRUE(re(R"(^(?!.*Date$).*Time$)").full_match("AcquisitionTime"));
  EXPECT_FALSE(re(R"(^(?!.*Date$).*Date$)").search("StudyDate"));
  EXPECT_TRUE(re(R"(^(\w+)\.\1$)").full_match("ab.ab"));
  EXPECT_FALSE(re(R"(^(\w+)\.\1$)").full_match("ab.ac"));
  EXPECT_TRUE(re(R"(^(?P<x>.)(?P=x)$)").full_match("zz"));
}

TEST(Regex, FindAllSkipsAnEmptyMatchRightAfterAMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  // For a* on "baaab" the matches are: an empty match at 0, aaa from 1 to 4, no empty match at 4
  // because it directly follows that match, and an empty match at 5. Adjacent non-empty matches,
  // such as 3-4 and 4-5 in the digit row, are both kept.
  static const Case kCases[] = {
      {"a*", "baaab", {{0, 0}, {1, 4}, {5, 5}}},
      {"", "\xC3\xA9x", {{0, 0}, {2, 2}, {3, 3}}},  // never inside a code point
      {"\\d", "a1b22", {{1, 2}, {3, 4}, {4, 5}}},
      {"z", "abc", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const auto& m : re(c.pattern).find_all(c.text)) got.emplace_back(m.start(), m.end());
    EXPECT_EQ(got, c.spans) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, ReplaceAll) {
  Regex placeholder = re(R"(\{([^}]+)\})");
  EXPECT_EQ(placeholder.replace_all("{a}_{bb}.dcm", "X"), "X_X.dcm");
  EXPECT_EQ(placeholder.replace_all("{a}", "$1"), "$1");  // literal
  EXPECT_EQ(placeholder.replace_all("{a}_{bb}.dcm",
                                    [](const Regex::Match& m) {
                                      std::string out = "<";
                                      out += *m.group(1);
                                      return out += ">";
                                    }),
            "<a>_<bb>.dcm");
  // Replacements land at the find_all spans 0-0, 1-4 and 5-5. With the untouched b bytes kept
  // between them, the result is -b-b-.
  EXPECT_EQ(re("a*").replace_all("baaab", "-"), "-b-b-");
  EXPECT_EQ(placeholder.replace_all("none", "X"), "none");
}

TEST(Regex, RunawayBacktrackingIsCutOff) {
  // A nested quantifier over 40 a's followed by b leads to exponential backtracking, and the
  // engine's match limit stops it.
  Regex r = re(R"(^(a+)+$)");
  std::string text(40, 'a');
  text += 'b';
  auto start = std::chrono::steady_clock::now();
  // search and full_match report the hit limit as a plain no match, while try_find exposes it as
  // an error with the message below.
  EXPECT_FALSE(r.search(text));
  EXPECT_FALSE(r.full_match(text));
  auto t = r.try_find(text);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "match limit exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The same pattern still works where it should.
  EXPECT_TRUE(r.full_match(std::string(40, 'a')));
}

TEST(Regex, InvalidUtf8SubjectIsSearchedWhereValid) {
  // The subject starts with two bytes that are invalid in UTF-8 and ends with a lead byte cut
  // short. The valid ab between them is still found at byte 2.
  Regex r = re("ab");
  std::string text = "\xFF\xFE" "ab\xC3";
  auto m = r.find(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_FALSE(re("^.+$").full_match(text));
}

TEST(Regex, CopiesShareTheCompiledPatternAcrossThreads) {
  Regex r = re(R"(^([0-9a-f]{8})(\.\d+\.([0-9a-f]{8}))*$)");
  Regex copy = r;
  EXPECT_EQ(copy.pattern(), r.pattern());
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Odd iterations match, with group 3 capturing the second hex run. Even ones fail at $,
        // because ".x" fits neither the repeated group nor the end. So each thread scores exactly
        // 1000 of its 2000 finds.
        auto m = copy.find(i % 2 ? "00081140.0.00081155" : "00081140.x");
        if (m && m->group(3) == "00081155") ++hits[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

}  // namespace
}  // namespace kiv::util
