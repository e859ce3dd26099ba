/*
 * Tests the renaming of files by a de-identification section: the first rule whose input regex
 * matches the file's subject name has its output template filled from named regex groups and from
 * data elements read from the DICOM bytes. The result must not gain directories or control
 * characters from filled values and must name a file. Template substitution is tested on its own
 * for the order in which placeholders are filled, agreement with a plain reference, speed and a
 * size bound. Further tests cover glob filters, how the subject is taken from a path, and the
 * recognition of DICOM-like file names.
 */
#include "kiv/deid/filename.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/create_dcm.hpp"
#include "kiv/util/regex.hpp"

namespace kiv::deid {
namespace {

using namespace std::literals;

dicom::CreateField text(std::string name, std::string value) {
  // Each field carries a single string value.
  return {std::move(name), {dicom::PrimitiveValue{std::vector<std::string>{std::move(value)}}}};
}

// PatientComments is LT: one value, a backslash stays in it.
std::string file_with_comment(std::string_view comment) {
  // StudyID is present but empty and StudyDate is absent, so templates can reach both the "has no
  // value" and the "Missing element" errors.
  dicom::CreateMapping m;
  m.push_back(text("PatientName", "Doe^John"));
  m.push_back(text("PatientID", "ABC"));
  m.push_back(text("StudyID", ""));
  m.push_back(text("PatientComments", std::string(comment)));
  auto bytes = dicom::create_dcm_as_bytes(m);
  // A failed build is recorded, but the test goes on with empty bytes.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or("");
}

DicomSectionV1 with_rules(std::vector<FilenameRule> rules) {
  DicomSectionV1 section;
  section.filenames = std::move(rules);
  return section;
}

// What rename_file answered, as one line: the name, "none" or "error: ...".
std::string show(const Result<std::optional<std::string>>& r) {
  // Turns the three outcomes (error, no match, new name) into one string so that table cases
  // compare directly.
  if (!r) return "error: " + r.error();
  return *r ? **r : "none";
}

TEST(RenameFile, FirstMatchingRuleNamesTheFile) {
  struct Case {
    const char* filename;
    std::vector<FilenameRule> rules;
    const char* expected;
  };
  // Rules are tried in order, and regexes after the first match are never compiled, so "(" fails
  // only when it is reached. The match is a search, not a full match. Keyword, eight-digit, tuple
  // and comma spellings all find PatientID. A named group wins over a data element of the same
  // name ("sc"). An unmatched optional group does no harm. Errors from several placeholders are
  // joined with "; ". "{}" and a lone "{" stay as written.
  static const Case kCases[] = {
      {"/data/scan01.dcm", {{R"(^(?P<stem>.+)\.dcm$)", "{stem}_anon.dcm"}}, "scan01_anon.dcm"},
      {"/data/scan01.dcm", {{"^x", "a"}, {"scan", "b"}, {"01", "c"}}, "b"},
      {"scan.dcm", {{"scan", "first.dcm"}, {"(", "never compiled"}}, "first.dcm"},
      {"scan.dcm", {{"^x", "a"}, {"(", "b"}}, "error: Invalid input-regex '(': missing closing parenthesis at offset 1"},
      {"myscan01.dcm", {{"scan", "found"}}, "found"},
      {"myscan01.dcm", {{"^scan", "found"}}, "none"},
      {"x.dcm", {{".", "{PatientID}.dcm"}}, "ABC.dcm"},
      {"x.dcm", {{".", "{00100020}-{(0010,0020)}-{0010,0020}"}}, "ABC-ABC-ABC"},
      {"x.dcm", {{".", "{StudyID}.dcm"}}, "error: Template substitution failed: Variable 'StudyID': Tag StudyID has no value"},
      {"x.dcm", {{".", "{Nope}_{StudyDate}_{PatientID}"}},
       "error: Template substitution failed: Variable 'Nope': Invalid tag name: Nope; Variable 'StudyDate': Missing element: no such data element (0008,0020)"},
      {"x.dcm", {{".", "{ReferencedImageSequence.0.PatientID}"}},
       "error: Template substitution failed: Variable 'ReferencedImageSequence.0.PatientID': Tag identifier must be a single tag, not a nested path: ReferencedImageSequence.0.PatientID"},
      {"scan.dcm", {{"(?P<PatientID>sc)(?P<unused>zz)?", "{PatientID}_{PatientName}"}}, "sc_Doe^John"},
      {"scan.dcm", {{"scan", "fixed.dcm"}}, "fixed.dcm"},
      {"x.dcm", {{".", "{PatientID}-{PatientID}"}}, "ABC-ABC"},
      {"x.dcm", {{".", "{}{PatientID}{"}}, "{}ABC{"},
      {"a/b/x.dcm/.", {{"^x\\.dcm$", "{PatientID}/{PatientID}.dcm"}}, "ABC/ABC.dcm"},
      // A value holding a placeholder is filled when that placeholder's turn comes.
      {"{PatientName}", {{"(?P<PatientID>.+)", "{PatientID}_{PatientName}"}}, "Doe^John_Doe^John"},
      {"{PatientName}", {{"(?P<PatientID>.+)", "{PatientName}_{PatientID}"}}, "Doe^John_{PatientName}"},
  };
  // One file with an empty comment serves every case.
  const std::string bytes = file_with_comment("");
  for (const Case& c : kCases)
    EXPECT_EQ(show(rename_file(with_rules(c.rules), c.filename, bytes)), c.expected) << c.filename;
}

// The bytes are parsed only after a rule matches: no rules, an empty list or no match gives "none"
// even for junk. Junk that does match fails because 132 bytes, a 128-byte preamble plus "DICM",
// are needed. The free function and the member must agree.
TEST(RenameFile, ReadsTheBytesOnlyOnceARuleMatches) {
  struct Case {
    std::optional<std::vector<FilenameRule>> rules;
    std::string_view bytes;
    const char* expected;
  };
  static const std::string kNotDicom(300, 'x');
  static const Case kCases[] = {
      {std::nullopt, "junk", "none"},
      {std::vector<FilenameRule>{}, "junk", "none"},
      {std::vector<FilenameRule>{{"^nomatch$", "a"}}, "junk", "none"},
      {std::vector<FilenameRule>{{"x", "fixed.dcm"}}, "junk",
       "error: Failed to read file header: unexpected end of data: needed 132 bytes, got 4"},
      {std::vector<FilenameRule>{{"x", "fixed.dcm"}}, kNotDicom,
       "error: File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)"},
  };
  for (const Case& c : kCases) {
    DicomSectionV1 section;
    section.filenames = c.rules;
    EXPECT_EQ(show(rename_file(section, "x.dcm", c.bytes)), c.expected) << c.expected;
    EXPECT_EQ(show(section.rename_file("x.dcm", c.bytes)), c.expected) << c.expected;
  }
}

// A filled-in value never adds a directory or a control character to the
// name; separators the template writes stay.
TEST(RenameFile, FilledValuesStayInsideTheName) {
  // Filled values get "/", "\\", NUL, other control bytes and 0x7f replaced by "_", while a "/"
  // written in the template stays ("out/a_b"). Named groups are cleaned the same way. A result of
  // ".", ".." or empty text is refused.
  struct Case {
    std::string_view comment;
    const char* filename;
    const char* input_regex;
    const char* output;
    const char* expected;
  };
  static const Case kCases[] = {
      {"../../etc/x"sv, "x.dcm", ".", "{PatientComments}.dcm", ".._.._etc_x.dcm"},
      {"a/b"sv, "x.dcm", ".", "out/{PatientComments}", "out/a_b"},
      {"a\\b"sv, "x.dcm", ".", "{PatientComments}", "a_b"},
      {"x\ny"sv, "x.dcm", ".", "{PatientComments}", "x_y"},
      {"a\0b"sv, "x.dcm", ".", "{PatientComments}", "a_b"},
      {"\x01\x1f\x7f"sv, "x.dcm", ".", "{PatientComments}", "___"},
      {"J\xe9r\xf4me"sv, "x.dcm", ".", "{PatientComments}", "J\xc3\xa9r\xc3\xb4me"},  // Latin-1 in the file
      // The subject falls back to the whole path, and a group can hold a "/".
      {""sv, "x/y/..", "(?P<p>.+)", "{p}", "x_y_.."},
      {""sv, "a\\b.dcm", R"((?P<p>.+)\.dcm)", "{p}.dcm", "a_b.dcm"},
      // Nothing that names no file.
      {"."sv, "x.dcm", ".", "{PatientComments}", "error: Template substitution gave no file name: '.'"},
      {".."sv, "x.dcm", ".", "{PatientComments}", "error: Template substitution gave no file name: '..'"},
      {""sv, "a/..", R"((?P<dots>\.\.)$)", "{dots}", "error: Template substitution gave no file name: '..'"},
      {""sv, "x.dcm", "^(?P<e>)", "{e}", "error: Template substitution gave no file name: ''"},
      {""sv, "x.dcm", ".", "", "error: Template substitution gave no file name: ''"},
  };
  for (const Case& c : kCases) {
    // Rebuilt for each case because the comment differs.
    const std::string bytes = file_with_comment(c.comment);
    const DicomSectionV1 section = with_rules({{c.input_regex, c.output}});
    EXPECT_EQ(show(rename_file(section, c.filename, bytes)), c.expected) << c.filename << " " << c.output;
  }
}

TEST(SubstituteTemplate, FillsPlaceholdersFormedByAnEarlierFilling) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // With X empty, "{X}{{X}A}" becomes "{A}": filled only when "{A}" has a turn.
  static const Case kCases[] = {
      {"{X}{{X}A}", "{A}"},
      {"{X}{{X}A}{A}", "aa"},
      {"{B}{A}", "aa"},
      {"{A}{B}", "a{A}"},
  };
  // The placeholder pattern reads "{{X}" as the name "{X", so that variable exists; after X is
  // filled, the text no longer contains "{{X}" and "zz" never appears. "{B}{A}" gives "aa" because
  // A's turn comes after B inserts "{A}".
  const TemplateVariables variables = {{"X", ""}, {"{X", "zz"}, {"A", "a"}, {"B", "{A}"}};
  for (const Case& c : kCases) {
    auto filled = substitute_template(c.text, variables, dicom::DataSet{});
    ASSERT_TRUE(filled) << c.text << ": " << filled.error();
    EXPECT_EQ(*filled, c.expected) << c.text;
  }
}

// Filling one placeholder after another, each replacing every occurrence in
// the text so far, done the plain way.
std::string fill_plainly(std::string_view text, const TemplateVariables& variables) {
  // Reference filler: placeholders are taken in order from the original text, and each turn
  // replaces every current occurrence with its value, with "/" turned into "_".
  static const util::Regex kPlaceholder = util::Regex::compile_fixed(R"(\{([^}]+)\})");
  std::string out(text);
  for (const auto& m : kPlaceholder.find_all(text)) {
    std::string value = variables.find(*m.group(1))->second;
    for (char& c : value)
      if (c == '/') c = '_';
    std::string next;
    const std::string_view from = m.str();
    std::size_t at = 0;
    // `at` moves past each hit in `out`, and the value goes into `next`, so a value that contains
    // its own placeholder is not expanded again in the same turn; for example, "{a}{a}" with a =
    // "x" gives "xx".
    for (std::size_t hit; (hit = out.find(from, at)) != std::string::npos; at = hit + from.size())
      next += out.substr(at, hit - at) + value;
    out = next + out.substr(at);
  }
  return out;
}

TEST(SubstituteTemplate, FillsLikePlainRepeatedReplacement) {
  static const util::Regex kPlaceholder = util::Regex::compile_fixed(R"(\{([^}]+)\})");
  // The fixed seed makes every run draw the same 20000 templates.
  std::uint32_t state = 7;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  auto random_text = [&](std::string_view alphabet, std::size_t max_length) {
    // The length is between 0 and max_length inclusive.
    std::string s(next() % (max_length + 1), ' ');
    for (char& c : s) c = alphabet[next() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    // Brace-heavy alphabets produce nested and overlapping placeholders, and "/" in values
    // exercises the replacement; try_emplace keeps the first value drawn for a repeated name.
    const std::string text = random_text("{{}}ab", 14);
    TemplateVariables variables;
    for (const auto& m : kPlaceholder.find_all(text))
      variables.try_emplace(std::string(*m.group(1)), random_text("{}}ab/", 6));
    auto filled = substitute_template(text, variables, dicom::DataSet{});
    ASSERT_TRUE(filled) << text << ": " << filled.error();
    ASSERT_EQ(*filled, fill_plainly(text, variables)) << "template " << text << ", round " << round;
  }
}

TEST(SubstituteTemplate, ManyPlaceholdersStayFast) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Checks three shapes against a one-second limit: many distinct placeholders, a 1 MiB value
  // placed before many placeholders, and one placeholder repeated.
  TemplateVariables variables = {{"long", std::string(1 << 20, 'x')}};
  std::string distinct, distinct_filled, after_long = "{long}", after_long_filled(1 << 20, 'x');
  for (int i = 0; i < 10000; ++i) {
    // Doubled braces are fmt escapes, so i = 12 gives "{v12}".
    const std::string placeholder = fmt::format("{{v{}}}", i);
    variables.emplace(fmt::format("v{}", i), "value");
    distinct += placeholder + "_";
    distinct_filled += "value_";
    after_long += placeholder;
    after_long_filled += "value";
  }
  // Must run before the resize: the 10000 "{vN}_" pieces take 78890 bytes, so both strings get
  // 21110 dashes, and after the resize the difference would be zero.
  distinct_filled.append(100000 - distinct.size(), '-');
  distinct.resize(100000, '-');
  std::string repeated, repeated_filled;
  for (int i = 0; i < 10000; ++i) repeated += "{v7}/", repeated_filled += "value/";
  const Case cases[] = {
      {"10 000 placeholders in 100 KB", distinct, distinct_filled},
      {"a long value before many placeholders", after_long, after_long_filled},
      {"one placeholder many times", repeated, repeated_filled},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto filled = substitute_template(c.text, variables, dicom::DataSet{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
    ASSERT_TRUE(filled) << c.what << ": " << filled.error();
    // EXPECT_TRUE on == keeps a failure from printing megabyte strings.
    EXPECT_TRUE(*filled == c.expected) << c.what;
  }
}

// Values that fill each other's placeholders over and over stop at a bound.
TEST(SubstituteTemplate, SelfFeedingValuesStopAtABound) {
  // Each case makes the work pass 16777216 bytes, which is 1 << 24. In the doubling case, v_i
  // expands to two v_(i+1) placeholders and the turns run v0 to v59, so the text doubles on each
  // turn. In the ping-pong case, each turn re-expands what the last one produced. The third case
  // does not feed itself, but 20000 copies of a 1 MiB value pass the bound after 16 copies.
  struct Case {
    const char* what;
    TemplateVariables variables;
    std::string text;
  };
  TemplateVariables doubling;
  std::string chain;
  for (int i = 0; i < 60; ++i) {
    doubling.emplace(fmt::format("v{}", i), fmt::format("{{v{0}}}{{v{0}}}", i + 1));
    chain += fmt::format("{{v{}}}", i);
  }
  std::string ping_pong;
  for (int i = 0; i < 20000; ++i) ping_pong += "{a}{b}";
  const Case cases[] = {
      {"each value doubles the next", doubling, chain},
      {"two values fill each other", {{"a", "{b}{b}"}, {"b", "{a}"}}, ping_pong},
      {"a long value many times", {{"a", std::string(1 << 20, 'x')}, {"b", "y"}}, ping_pong},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto filled = substitute_template(c.text, c.variables, dicom::DataSet{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
    ASSERT_FALSE(filled) << c.what;
    EXPECT_EQ(filled.error(), "Template substitution failed: over 16777216 bytes to handle") << c.what;
  }
}

TEST(FileFilter, MatchesTheSubjectAgainstTheSectionsGlobs) {
  using Patterns = std::optional<std::vector<std::string>>;
  struct Case {
    Patterns patterns;
    std::vector<std::string> fallback;
    const char* filename;
    bool matches;
  };
  static const Case kCases[] = {
      {Patterns{{"*.dcm"}}, {}, "a/b/x.dcm", true},
      {Patterns{{"*.dcm"}}, {}, "x.DCM", false},
      {Patterns{{"x.dcm"}}, {}, "a/b/x.dcm/.", true},
      {Patterns{{"b/*"}}, {}, "a/b/x.dcm", false},
      {Patterns{{"*/.."}}, {}, "a/..", true},
      {Patterns{std::vector<std::string>{}}, {}, "x.dcm", false},
      {Patterns{std::vector<std::string>{}}, {"*"}, "x.dcm", false},
      {Patterns{{"["}}, {}, "[", false},
      {Patterns{{"[", "*.dcm"}}, {}, "x.dcm", true},
      {std::nullopt, {}, "anything", true},
      {std::nullopt, {"*.dcm"}, "x.txt", false},
      {std::nullopt, {"*.txt", "*.dcm"}, "x.dcm", true},
      {std::nullopt, {"["}, "x.dcm", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(matches_file_filter(c.patterns, c.fallback, c.filename), c.matches) << c.filename;
}

// Trailing slashes and "." components are dropped and the last component is kept. A backslash is
// not a separator. When the last real component is ".." or nothing remains, the path comes back
// unchanged.
TEST(FilenameSubject, IsTheLastRealComponent) {
  struct Case {
    std::string_view path;
    std::string_view subject;
  };
  static const Case kCases[] = {
      {"a/b/", "b"},       {"a/b/.", "b"},       {"./x.dcm", "x.dcm"}, {"//x//", "x"},
      {"a/../b", "b"},     {"x", "x"},           {"a\\b", "a\\b"},     {"a/..", "a/.."},
      {"", ""},            {"/", "/"},           {".", "."},           {"./.", "./."},
  };
  for (const Case& c : kCases) EXPECT_EQ(filename_subject(c.path), c.subject) << c.path;
}

// Accepted: all-digit names; five or more dotted numbers whose components have no leading zero;
// the same with an "MR" or "mr" prefix but not "A" or a nine-letter prefix; and a .dcm, .dicom or
// .ima extension in any case, even with no stem. The whole name must match, so a trailing newline,
// ".gz" or a "/" fails, while a backslash passes.
TEST(IsDcmFilename, RecognisesTheUsualShapes) {
  struct Case {
    std::string_view name;
    bool matches;
  };
  static const Case kCases[] = {
      {"12345", true},          {"000123", true},          {"1.2.3.4.5", true},
      {"1.2.3.4", false},       {"1.02.3.4.5", false},     {"0.0.0.0.0", true},
      {"1.2.3.4.5.", false},    {"MR.1.2.3.4.5", true},    {"mr.1.2.3.4.5", true},
      {"A.1.2.3.4.5", false},   {"ABCDEFGHI.1.2.3.4.5", false},
      {"x.DCM", true},          {"x.dcm", true},           {"x.Dicom", true},
      {"x.ima", true},          {".dcm", true},            {"dir/x.dcm", false},
      {"x.dcm.gz", false},      {"x.dcm\n", false},        {"", false},
      {"dir\\x.dcm", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(is_dcm_filename(c.name), c.matches) << c.name;
  EXPECT_EQ(&DCM_FILENAME_REGEX(), &DCM_FILENAME_REGEX());
}

}  // namespace
}  // namespace kiv::deid
