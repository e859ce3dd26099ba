/*
 * Checks the profile validator by loading YAML profiles through DeidProfile and comparing the
 * exact warning and error lines of the resulting ValidationReport, and by calling closest_key,
 * report_unknown_keys and validate_file_filter directly. Expected messages append the texts of the
 * regex, glob and field-path parsers through small helpers, so the tests fix each message's prefix
 * and position rather than the parser wording. Together the cases pin an order: field entries,
 * filename rules, the file filter, unknown section keys, and top-level warnings after the
 * section's, with keys within one check reported in byte order. validate_yaml turns a load failure
 * into one error.
 */
#include "kiv/deid/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/dicom/field_path.hpp"
#include "kiv/util/glob.hpp"
#include "kiv/util/regex.hpp"

namespace kiv::deid {
namespace {

using Lines = std::vector<std::string>;

// Loads the profile and returns its report; when loading fails the test is marked failed and an
// empty report is returned, so the caller's comparisons still run against empty lists.
ValidationReport validate(const std::string& yaml) {
  auto profile = DeidProfile::from_yaml(yaml);
  // The streamed message, including profile.error(), is only evaluated when the expectation fails,
  // that is when no profile was loaded.
  EXPECT_TRUE(profile.has_value()) << yaml << "\n" << profile.error().to_string();
  return profile ? profile->validate() : ValidationReport{};
}

// The texts the embedded engines give, so the expectations below do not
// restate them.
std::string regex_error(const char* pattern) { return util::Regex::compile(pattern).error(); }
std::string glob_error(const char* pattern) { return util::Glob::compile(pattern).error(); }
std::string path_error(const char* name) { return dicom::parse_nested_field(name).error(); }

// Unrecognized top-level keys are only warnings, and they come out sorted by bytes rather than in
// YAML order: 'Z' (0x5A) sorts before 'a' (0x61), so Zulu precedes alpha and zeta. The values may
// be of any type (number, map, string).
TEST(ProfileValidation, TopLevelKeysAreWarnedInByteOrder) {
  ValidationReport r = validate("zeta: 1\nalpha: {}\nZulu: x\n");
  EXPECT_EQ(r.errors, Lines{});
  EXPECT_EQ(r.warnings,
            (Lines{"Zulu: unrecognized top-level key — likely a setting or file-type section from "
                   "another tool sharing this profile format",
                   "alpha: unrecognized top-level key — likely a setting or file-type section from "
                   "another tool sharing this profile format",
                   "zeta: unrecognized top-level key — likely a setting or file-type section from "
                   "another tool sharing this profile format"}));
}

// One dicom key per case, giving three outcomes: an error naming the nearest known key when one is
// within reach, a warning for a setting documented by another tool, and an error with no
// suggestion otherwise. "jiter-unit" is one insertion from jitter-unit; "Salt" is one substitution
// from salt, so matching is case-sensitive.
TEST(ProfileValidation, SectionKeys) {
  struct Case {
    const char* key;
    Lines warnings;
    Lines errors;
  };
  const Case cases[] = {
      {"jiter-unit", {}, {"dicom.jiter-unit: unknown key — did you mean 'dicom.jitter-unit'?"}},
      {"secret-key",
       {"dicom.secret-key: a documented setting from another tool sharing this profile format — "
        "not applied by this engine"},
       {}},
      {"enforce-file-filter",
       {"dicom.enforce-file-filter: a documented setting from another tool sharing this profile "
        "format — not applied by this engine"},
       {}},
      {"frobnicate",
       {},
       {"dicom.frobnicate: unknown key — not one of this engine's settings, or a documented "
        "cross-tool global setting"}},
      // The three foreign settings are suggestion candidates too.
      {"force-nonse", {}, {"dicom.force-nonse: unknown key — did you mean 'dicom.force-nonce'?"}},
      // datetime-m is 2 from datetime-min and from datetime-max: the earlier
      // in the list wins, though datetime-max sorts first.
      {"datetime-m", {}, {"dicom.datetime-m: unknown key — did you mean 'dicom.datetime-min'?"}},
      // datetime-ma is 2 from datetime-min but 1 from the later datetime-max.
      {"datetime-ma", {}, {"dicom.datetime-ma: unknown key — did you mean 'dicom.datetime-max'?"}},
      {"Salt", {}, {"dicom.Salt: unknown key — did you mean 'dicom.salt'?"}},
  };
  for (const Case& c : cases) {
    // The value is always 1, so only the key decides the outcome.
    ValidationReport r = validate(std::string("dicom:\n  ") + c.key + ": 1\n");
    EXPECT_EQ(r.warnings, c.warnings) << c.key;
    EXPECT_EQ(r.errors, c.errors) << c.key;
  }
}

// The YAML lists zzz, secret-key, aaa, force-nonce; both lists come out sorted instead, warnings
// and errors each on their own.
TEST(ProfileValidation, SectionKeysAreReportedInByteOrder) {
  ValidationReport r = validate("dicom:\n  zzz: 1\n  secret-key: k\n  aaa: 2\n  force-nonce: 1\n");
  EXPECT_EQ(r.warnings,
            (Lines{"dicom.force-nonce: a documented setting from another tool sharing this profile "
                   "format — not applied by this engine",
                   "dicom.secret-key: a documented setting from another tool sharing this profile "
                   "format — not applied by this engine"}));
  EXPECT_EQ(r.errors,
            (Lines{"dicom.aaa: unknown key — not one of this engine's settings, or a documented "
                   "cross-tool global setting",
                   "dicom.zzz: unknown key — not one of this engine's settings, or a documented "
                   "cross-tool global setting"}));
}

// Indexes are the entry's position in the list. Accepted here: a tag with a space after the comma,
// the xx repeating-group masks, a nested path with a * item, the private-creator form, an entry
// with no action, and '(a)\1(?=b)'. Entry 5 yields two errors, the regex one before the name one,
// and the lookbehind in entry 9 is rejected by the regex engine.
TEST(ProfileValidation, FieldEntries) {
  ValidationReport r = validate(R"(dicom:
  fields:
    - regex: '('
      remove: true
    - name: '(0010, 0010)'
      remove: true
    - name: NotAKeyword
      hash: true
    - name: 50xx0010
      remove: true
    - name: (60xx,3000)
      remove: true
    - regex: '[a'
      name: Nope.Really
    - name: PatientID
      encrypt: true
      asymmetric-encryption: true
    - name: ReferencedImageSequence.*.ReferencedSOPInstanceUID
      remove: true
    - name: '(0019,"ACME 1.0",0C)'
      keep: true
    - regex: '(?<=x)y\1'
    - regex: '(a)\1(?=b)'
)");
  EXPECT_EQ(r.errors,
            (Lines{"dicom.fields[0]: invalid regex '(': " + regex_error("("),
                   "dicom.fields[2]: unresolvable field name 'NotAKeyword': " +
                       path_error("NotAKeyword"),
                   "dicom.fields[5]: invalid regex '[a': " + regex_error("[a"),
                   "dicom.fields[5]: unresolvable field name 'Nope.Really': " +
                       path_error("Nope.Really"),
                   "dicom.fields[9]: invalid regex '(?<=x)y\\1': " + regex_error("(?<=x)y\\1")}));
  // Both foreign action keys of entry 6 are gathered into one warning line rather than one line
  // each.
  EXPECT_EQ(r.warnings,
            (Lines{"dicom.fields[6]: key(s) [encrypt, asymmetric-encryption] are a documented "
                   "action from another tool sharing this profile format — not applied by this "
                   "engine"}));
  // Pins one parser text so a change to the resolver's wording shows up here as well.
  EXPECT_EQ(path_error("NotAKeyword"), "Invalid tag name: NotAKeyword");
}

// The same warning as entry 6 above, showing that index 0 is written as [0] like any other.
TEST(ProfileValidation, ForeignKeysWarningAtIndexZero) {
  ValidationReport r =
      validate("dicom:\n  fields:\n    - name: PatientID\n      encrypt: true\n"
               "      asymmetric-encryption: true\n");
  EXPECT_EQ(r.errors, Lines{});
  EXPECT_EQ(r.warnings,
            (Lines{"dicom.fields[0]: key(s) [encrypt, asymmetric-encryption] are a documented "
                   "action from another tool sharing this profile format — not applied by this "
                   "engine"}));
}

TEST(ProfileValidation, FilenameRulesAndFileFilter) {
  ValidationReport r = validate(R"(dicom:
  filenames:
    - input-regex: '^(?P<stem>.+)\.dcm$'
      output: '{stem'
    - input-regex: '(?P<x'
      output: x
  file-filter: ['*.dcm', '[', 'a**', '**/*.IMA']
)");
  EXPECT_EQ(r.warnings, Lines{});
  EXPECT_EQ(r.errors,
            (Lines{"dicom.filenames[1]: invalid input-regex '(?P<x': " + regex_error("(?P<x"),
                   "dicom.file-filter[1]: invalid glob '[': " + glob_error("["),
                   "dicom.file-filter[2]: invalid glob 'a**': " + glob_error("a**")}));
  // The glob engine reports the offset of the failing character, 0 for a lone '['.
  EXPECT_EQ(glob_error("["), "unclosed character class at offset 0");
}

// The YAML gives the section's keys in the reverse of the check order, so the output order comes
// from the validator and not from the document.
TEST(ProfileValidation, ChecksComeInTheirOrder) {
  // Fields, then filenames, then the file filter, then unknown keys, and the
  // top-level warnings after the section's.
  ValidationReport r = validate(R"(other: 1
dicom:
  zzz: 1
  secret-key: x
  file-filter: '['
  filenames:
    - input-regex: '('
      output: x
  fields:
    - name: Bad
      encrypt: true
)");
  EXPECT_EQ(r.errors,
            (Lines{"dicom.fields[0]: unresolvable field name 'Bad': " + path_error("Bad"),
                   "dicom.filenames[0]: invalid input-regex '(': " + regex_error("("),
                   "dicom.file-filter[0]: invalid glob '[': " + glob_error("["),
                   "dicom.zzz: unknown key — not one of this engine's settings, or a documented "
                   "cross-tool global setting"}));
  EXPECT_EQ(r.warnings,
            (Lines{"dicom.fields[0]: key(s) [encrypt] are a documented action from another tool "
                   "sharing this profile format — not applied by this engine",
                   "dicom.secret-key: a documented setting from another tool sharing this profile "
                   "format — not applied by this engine",
                   "other: unrecognized top-level key — likely a setting or file-type section "
                   "from another tool sharing this profile format"}));
}

// An empty map, an empty section, empty lists and a plain remove rule all give no errors and no
// warnings.
TEST(ProfileValidation, ValidProfilesGiveAnEmptyReport) {
  for (const char* yaml : {"{}", "dicom: {}\n",
                           "dicom:\n  file-filter: []\n  fields: []\n  filenames: []\n",
                           "dicom:\n  fields:\n    - name: PatientName\n      remove: true\n"}) {
    ValidationReport r = validate(yaml);
    EXPECT_TRUE(r.is_valid()) << yaml;
    EXPECT_TRUE(r.warnings.empty()) << yaml;
  }
}

// validate_yaml returns a single error and no warnings when the profile cannot be loaded; parse
// errors carry line:column as in 2:1 and 3:7. An unknown key inside a field entry is a load error,
// unlike unknown section keys, which only the validation reports. A profile that loads gives its
// normal report: "alpha" yields one warning.
TEST(ProfileValidation, ValidateYamlReportsLoadFailures) {
  struct Case {
    const char* yaml;
    const char* error_prefix;
  };
  static const Case kCases[] = {
      {"a: [1\n", "YAML parse error: 2:1: "},
      {"version: 3\n", "Unsupported profile version: 3"},
      {"dicom:\n  fields:\n    - remvoe: true\n",
       "YAML parse error: 3:7: dicom.fields[0]: unknown key 'remvoe'"},
  };
  for (const Case& c : kCases) {
    ValidationReport r = DeidProfile::validate_yaml(c.yaml);
    EXPECT_TRUE(r.warnings.empty()) << c.yaml;
    ASSERT_EQ(r.errors.size(), 1u) << c.yaml;
    // Only the prefix is compared, since the parser's own detail follows it.
    EXPECT_TRUE(r.errors[0].starts_with(c.error_prefix)) << c.yaml << " -> " << r.errors[0];
  }
  EXPECT_EQ(DeidProfile::validate_yaml("version: 3\n").errors, Lines{"Unsupported profile version: 3"});
  ValidationReport ok = DeidProfile::validate_yaml("alpha: 1\n");
  EXPECT_EQ(ok.errors, Lines{});
  EXPECT_EQ(ok.warnings.size(), 1u);
}

// A candidate is returned only within edit distance two, the earlier one winning ties. Traced:
// "ab" is 2 from both abcd and abce, giving abcd; "a" and "" are 3 from every candidate and "qqqq"
// is 4, giving none.
TEST(ClosestKey, NearestWithinTwoEarlierOnTies) {
  static constexpr std::string_view kCandidates[] = {"abcd", "abce", "xyz"};
  struct Case {
    const char* key;
    const char* best;  // nullptr: none
  };
  static const Case kCases[] = {
      {"abcd", "abcd"}, {"abcf", "abcd"},  // tie at 1: the earlier
      {"abce", "abce"}, {"ab", "abcd"},    {"xy", "xyz"},
      {"a", nullptr},   {"", nullptr},     {"qqqq", nullptr},
  };
  for (const Case& c : kCases) {
    auto best = closest_key(c.key, kCandidates);
    if (c.best) {
      ASSERT_TRUE(best.has_value()) << c.key;
      EXPECT_EQ(*best, c.best) << c.key;
    } else {
      // *best is streamed only when the expectation fails, which is exactly when a value is
      // present.
      EXPECT_FALSE(best.has_value()) << c.key << " -> " << *best;
    }
  }
}

// The section name prefixes each message and the known keys are passed per section, so "scael" is
// matched against scale within this list. secret-key is still recognized as another tool's setting
// outside dicom, and the errors come out sorted.
TEST(ReportUnknownKeys, OtherSectionsUseTheirOwnNameAndKeys) {
  static constexpr std::string_view kKnown[] = {"fields", "scale"};
  OtherKeys other = {{"scael", YamlValue{}}, {"secret-key", YamlValue{}}, {"zz", YamlValue{}}};
  ValidationReport r;
  report_unknown_keys("image", other, kKnown, r);
  EXPECT_EQ(r.warnings, (Lines{"image.secret-key: a documented setting from another tool sharing "
                               "this profile format — not applied by this engine"}));
  EXPECT_EQ(r.errors,
            (Lines{"image.scael: unknown key — did you mean 'image.scale'?",
                   "image.zz: unknown key — not one of this engine's settings, or a documented "
                   "cross-tool global setting"}));
}

// An absent filter and an empty one add nothing, and the report accumulates across calls, so only
// the later image error appears. The reversed range '[z-a]' is rejected, and its index 1 counts
// the valid "ok" before it.
TEST(ValidateFileFilter, AbsentOrEmptyAddsNothing) {
  ValidationReport r;
  validate_file_filter("dicom", std::nullopt, r);
  validate_file_filter("dicom", std::vector<std::string>{}, r);
  EXPECT_TRUE(r.errors.empty() && r.warnings.empty());
  validate_file_filter("image", std::vector<std::string>{"ok", "[z-a]"}, r);
  EXPECT_EQ(r.errors, (Lines{"image.file-filter[1]: invalid glob '[z-a]': " + glob_error("[z-a]")}));
}

}  // namespace
}  // namespace kiv::deid
