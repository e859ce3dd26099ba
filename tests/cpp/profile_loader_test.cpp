/*
 * Checks DeidProfile::from_yaml and FieldAction::from_value. YAML text is loaded into a value
 * tree, and the version is checked first. The top-level keys and the dicom section are then read
 * into typed settings, and each fields entry becomes one action variant. Failures come back as
 * ProfileParseError, whose text is compared in full, including line:column and a dotted path to
 * the node at fault, so any change of wording or position shows here. Helpers wrap a single field
 * entry in a minimal profile.
 */
#include "kiv/deid/profile.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <limits>

#include <chrono>
#include <string>

namespace kiv::deid {
namespace {

// Success maps to "<loaded>", so success and each error text can share one expected column.
std::string load_error(const std::string& yaml) {
  auto profile = DeidProfile::from_yaml(yaml);
  return profile ? "<loaded>" : profile.error().to_string();
}

DeidProfile load(const std::string& yaml) {
  auto profile = DeidProfile::from_yaml(yaml);
  EXPECT_TRUE(profile.has_value()) << yaml << "\n" << profile.error().to_string();
  // On failure, the failure is recorded and an empty version-1 profile is returned, so later
  // checks in the test still run.
  return profile ? std::move(*profile) : DeidProfile(DeidProfileV1{});
}

// The `fields` entry of a one-entry profile.
FieldAction entry(const std::string& body) {
  DeidProfile p = load("dicom:\n  fields:\n    - " + body + "\n");
  const DicomSectionV1* dicom = p.dicom();
  // Anything other than exactly one entry is a failure. An empty allowlist entry is returned so
  // the caller still has a value to inspect.
  if (!dicom || !dicom->fields || dicom->fields->size() != 1) {
    ADD_FAILURE() << body;
    return FieldAction{AllowlistEntry{}};
  }
  return dicom->fields->front();
}

std::string entry_error(const std::string& body) {
  return load_error("dicom:\n  fields:\n    - " + body + "\n");
}

// Each case pins the whole message. The version is checked first, so "version: 2" with a bad dicom
// value still reports only the version. Positions count from 1 and point at the value: "version:
// -1" gives 1:10, just after "version: ". Errors for salt name the type but never quote the value.
TEST(ProfileLoader, FailuresCarryTheExactText) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  static const Case kCases[] = {
      // The version is looked at before anything else.
      {"version: 2\ndicom: 5\n", "Unsupported profile version: 2"},
      {"version: 0\n", "Unsupported profile version: 0"},
      {"version: 4294967295\n", "Unsupported profile version: 4294967295"},
      {"version: -1\n",
       "YAML parse error: 1:10: version: invalid value: integer `-1`, expected an unsigned "
       "32-bit integer"},
      {"version: \"1\"\n",
       "YAML parse error: 1:10: version: invalid type: string \"1\", expected an unsigned 32-bit "
       "integer"},
      {"version: 4294967296\n",
       "YAML parse error: 1:10: version: invalid value: integer `4294967296`, expected an "
       "unsigned 32-bit integer"},
      // The parser places an empty value where the next token starts.
      {"version:\n", "YAML parse error: 2:1: version: invalid type: null, expected an unsigned "
                     "32-bit integer"},
      // Malformed YAML and what the parser lets through.
      {"a: [1\n", "YAML parse error: 2:1: end of sequence flow not found"},
      {"a: 1\n---\nb: 2\n",
       "YAML parse error: 2:1: a profile is one YAML document, found more than one"},
      // The parser would start empty documents at a stray "," forever.
      {",", "YAML parse error: 1:1: unexpected ',' outside brackets"},
      {", a\n", "YAML parse error: 1:1: unexpected ',' outside brackets"},
      {"- a\n, b\n", "YAML parse error: 2:1: unexpected ',' outside brackets"},
      {"a, b: c\n", "<loaded>"},
      {"- \xC3\xA9\n, b\n", "YAML parse error: 2:1: unexpected ',' outside brackets"},
      {"x: &a [1, *a]\n", "YAML parse error: 1:11: x[1]: an alias refers to a node that contains it"},
      {"x: *nope\n", "YAML parse error: 1:4: the referenced anchor is not defined"},
      {"x: \"\\ud800\"\n", "YAML parse error: 1:11: invalid unicode: 55296"},
      {"dicom:\n  salt: a\n  salt: b\n", "YAML parse error: 3:3: dicom: duplicate field `salt`"},
      {"name: a\nname: b\n", "YAML parse error: 2:1: duplicate field `name`"},
      {"x: {1: a, 1: b}\n", "YAML parse error: 1:11: x: duplicate field `1`"},
      {"- a\n", "YAML parse error: 1:1: invalid type: sequence, expected a map of profile settings"},
      {"just text\n",
       "YAML parse error: 1:1: invalid type: string \"just text\", expected a map of profile "
       "settings"},
      {"1: x\n", "YAML parse error: 1:1: invalid type: integer `1`, expected a string key"},
      {"name: 5\n", "YAML parse error: 1:7: name: invalid type: integer `5`, expected a string"},
      // The section's values.
      {"dicom: 5\n", "YAML parse error: 1:8: dicom: invalid type: integer `5`, expected a map"},
      {"dicom:\n  true: x\n",
       "YAML parse error: 2:3: dicom: invalid type: boolean `true`, expected a string key"},
      {"dicom:\n  jitter-date: yes\n",
       "YAML parse error: 2:16: dicom.jitter-date: invalid type: string \"yes\", expected a "
       "boolean"},
      {"dicom:\n  jitter-date: \"true\"\n",
       "YAML parse error: 2:16: dicom.jitter-date: invalid type: string \"true\", expected a "
       "boolean"},
      {"dicom:\n  date-increment: ten\n",
       "YAML parse error: 2:19: dicom.date-increment: invalid type: string \"ten\", expected a "
       "number"},
      {"dicom:\n  uid-prefix-fields: -1\n",
       "YAML parse error: 2:22: dicom.uid-prefix-fields: invalid value: integer `-1`, expected "
       "an unsigned 64-bit integer"},
      {"dicom:\n  uid-suffix-fields: 1.5\n",
       "YAML parse error: 2:22: dicom.uid-suffix-fields: invalid type: floating point `1.5`, "
       "expected an unsigned 64-bit integer"},
      // The salt is a secret: its value is never shown.
      {"dicom:\n  salt: 123\n",
       "YAML parse error: 2:9: dicom.salt: invalid type: integer, expected a string"},
      {"dicom:\n  salt: 1.5\n",
       "YAML parse error: 2:9: dicom.salt: invalid type: floating point, expected a string"},
      {"dicom:\n  salt: true\n",
       "YAML parse error: 2:9: dicom.salt: invalid type: boolean, expected a string"},
      {"dicom:\n  uid-numeric-name: 123\n",
       "YAML parse error: 2:21: dicom.uid-numeric-name: invalid type: integer `123`, expected a "
       "string"},
      {"dicom:\n  jitter-unit: Days\n",
       "YAML parse error: 2:16: dicom.jitter-unit: unknown variant `Days`, expected one of "
       "`weeks`, `days`, `hours`, `minutes`, `seconds`"},
      {"dicom:\n  jitter-type: double\n",
       "YAML parse error: 2:16: dicom.jitter-type: unknown variant `double`, expected one of "
       "`int`, `float`"},
      {"dicom:\n  jitter-type: 1\n",
       "YAML parse error: 2:16: dicom.jitter-type: invalid type: integer `1`, expected one of "
       "`int`, `float`"},
      {"dicom:\n  patient-age-units: W\n",
       "YAML parse error: 2:22: dicom.patient-age-units: invalid age unit: W"},
      {"dicom:\n  patient-age-units: YY\n",
       "YAML parse error: 2:22: dicom.patient-age-units: invalid age unit: YY"},
      {"dicom:\n  file-filter: 5\n",
       "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged "
       "enum StringOrVec"},
      {"dicom:\n  file-filter: [a, 5]\n",
       "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged "
       "enum StringOrVec"},
      {"dicom:\n  fields: {name: x}\n",
       "YAML parse error: 2:11: dicom.fields: invalid type: map, expected a sequence"},
      // Filename rules are closed records.
      {"dicom:\n  filenames:\n    - input-regex: a\n      output: b\n      extra: c\n",
       "YAML parse error: 5:7: dicom.filenames[0]: unknown field `extra`, expected `input-regex` "
       "or `output`"},
      {"dicom:\n  filenames:\n    - input-regex: a\n",
       "YAML parse error: 3:7: dicom.filenames[0]: missing field `output`"},
      {"dicom:\n  filenames:\n    - output: a\n",
       "YAML parse error: 3:7: dicom.filenames[0]: missing field `input-regex`"},
      {"dicom:\n  filenames:\n    - input-regex: a\n      output: 5\n",
       "YAML parse error: 4:15: dicom.filenames[0].output: invalid type: integer `5`, expected a "
       "string"},
      {"dicom:\n  filenames: [x]\n",
       "YAML parse error: 2:15: dicom.filenames[0]: invalid type: string \"x\", expected a "
       "filename rule mapping"},
  };
  for (const Case& c : kCases) EXPECT_EQ(load_error(c.yaml), c.error) << c.yaml;
}

TEST(ProfileLoader, FieldEntryFailures) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Errors about the entry as a whole point at its start, 3:7. An unknown key points at its own
  // line, and the first unknown key in document order wins. Near misspellings of an action key get
  // a suggestion; others, such as frobnicate, get the general message. A key with no value has its
  // null placed at the start of the next line, as in 5:1.
  static const Case kCases[] = {
      {"name: PatientName\n      remove: true\n      hash: true",
       "YAML parse error: 3:7: dicom.fields[0]: multiple action keys present (remove, hash) — "
       "exactly one action is allowed per field entry"},
      // The order is that of the action keys, not of the document.
      {"hash: true\n      name: PatientName\n      jitter: true\n      remove: true",
       "YAML parse error: 3:7: dicom.fields[0]: multiple action keys present (remove, hash, "
       "jitter) — exactly one action is allowed per field entry"},
      {"name: PatientName\n      remvoe: true",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'remvoe' — did you mean 'remove'?"},
      {"name: PatientName\n      hashiud: true",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'hashiud' — did you mean 'hashuid'?"},
      {"name: PatientName\n      encrpyt: true",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'encrpyt' — did you mean 'encrypt'?"},
      {"name: PatientName\n      frobnicate: true",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'frobnicate' — not one of this "
       "engine's action keys, or a documented cross-tool action"},
      // An option of another action is not tolerated by this one.
      {"name: PatientName\n      remove: true\n      jitter-range: 2",
       "YAML parse error: 5:7: dicom.fields[0]: unknown key 'jitter-range' — not one of this "
       "engine's action keys, or a documented cross-tool action"},
      // A foreign action's option keys come only with that action.
      {"name: PatientName\n      output: x",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'output' — not one of this engine's "
       "action keys, or a documented cross-tool action"},
      // The first unknown key in document order is the one reported.
      {"name: x\n      zzz: 1\n      keeep: true",
       "YAML parse error: 4:7: dicom.fields[0]: unknown key 'zzz' — not one of this engine's "
       "action keys, or a documented cross-tool action"},
      {"[a, b]", "YAML parse error: 3:7: dicom.fields[0]: field entry must be a YAML mapping"},
      {"PatientName", "YAML parse error: 3:7: dicom.fields[0]: field entry must be a YAML mapping"},
      {"name: PatientName\n      remove: \"yes\"",
       "YAML parse error: 4:15: dicom.fields[0].remove: invalid type: string \"yes\", expected a "
       "boolean"},
      {"name: PatientName\n      remove:",
       "YAML parse error: 5:1: dicom.fields[0].remove: invalid type: null, expected a boolean"},
      {"name: 00100010\n      remove: true",
       "YAML parse error: 3:13: dicom.fields[0].name: invalid type: integer `100010`, expected a "
       "string"},
      {"name: x\n      replace-with: true",
       "YAML parse error: 4:21: dicom.fields[0].replace-with: data did not match any variant of "
       "untagged enum StringOrArray"},
      {"name: x\n      replace-with: {a: 1}",
       "YAML parse error: 4:21: dicom.fields[0].replace-with: data did not match any variant of "
       "untagged enum StringOrArray"},
      {"name: x\n      replace-with: ~",
       "YAML parse error: 4:21: dicom.fields[0].replace-with: data did not match any variant of "
       "untagged enum StringOrArray"},
      {"name: x\n      jitter: true\n      jitter-type: Int",
       "YAML parse error: 5:20: dicom.fields[0].jitter-type: unknown variant `Int`, expected one "
       "of `int`, `float`"},
      {"name: x\n      increment-date: true\n      jitter-unit: Days",
       "YAML parse error: 5:20: dicom.fields[0].jitter-unit: unknown variant `Days`, expected one "
       "of `weeks`, `days`, `hours`, `minutes`, `seconds`"},
      // datetime-format belongs to increment-datetime, not increment-date.
      {"name: x\n      increment-date: true\n      datetime-format: '%Y'",
       "YAML parse error: 5:7: dicom.fields[0]: unknown key 'datetime-format' — not one of this "
       "engine's action keys, or a documented cross-tool action"},
  };
  // entry_error wraps each body just as entry does, so the 3:7 and 4:7 positions hold for every
  // case.
  for (const Case& c : kCases) EXPECT_EQ(entry_error(c.body), c.error) << c.body;
}

TEST(ProfileLoader, TextThatIsNotCleanUtf8IsRefused) {
  // The explicit length keeps the embedded NUL, which the C-string constructor would stop at.
  EXPECT_EQ(load_error(std::string("a: 1\nb: x\0y\n", 13)),
            "YAML parse error: 2:5: the NUL character is not allowed in YAML");
  EXPECT_EQ(load_error(std::string("\0\xC2\x80", 3)),
            "YAML parse error: 1:1: the NUL character is not allowed in YAML");
  EXPECT_EQ(load_error("a: \xC3\n"), "YAML parse error: the text is not valid UTF-8");
}

// Entry indexes in the path count from zero, so the second entry's misspelt key is reported as
// dicom.fields[1], on the sixth line.
TEST(ProfileLoader, EntryErrorsOfLaterEntriesNameTheirIndex) {
  EXPECT_EQ(load_error("dicom:\n  fields:\n    - name: a\n      keep: true\n    - name: b\n"
                       "      kepe: true\n"),
            "YAML parse error: 6:7: dicom.fields[1]: unknown key 'kepe' — did you mean 'keep'?");
}

// Empty text, a comment, a bare null, an empty map and a lone version all load as version 1 with
// no dicom section. A null or empty dicom value counts as absent, not as an empty section.
TEST(ProfileLoader, EmptyDocumentsLoadWithoutASection) {
  for (const char* yaml : {"{}", "", "# only a comment\n", "~", "dicom: null\n", "dicom:\n",
                           "version: 1\n"}) {
    DeidProfile p = load(yaml);
    EXPECT_EQ(p.v1().version, 1u) << yaml;
    EXPECT_EQ(p.dicom(), nullptr) << yaml;
    EXPECT_TRUE(p.v1().other_keys.empty()) << yaml;
  }
}

// Every section key is read at once. The YAML integer forms 0o17 and 0x2 read as 15 and 2, the
// integer -7 is stored as the double -7.0, and the lower-case age unit m maps to Months.
TEST(ProfileLoader, ReadsEverySectionKey) {
  DeidProfile p = load(R"(version: 1
name: Research
description: "strip names"
dicom:
  fields:
    - name: PatientName
      remove: true
  filenames:
    - input-regex: '^(?P<stem>.+)\.dcm$'
      output: '{stem}_anon.dcm'
  file-filter: '*.dcm'
  date-increment: -7
  date-format: '%Y%m%d'
  datetime-format: '%Y%m%d%H%M%S'
  jitter-date: true
  jitter-unit: weeks
  datetime-min: '19000101'
  datetime-max: +10years
  jitter-type: int
  jitter-range: 2.5
  patient-age-from-birthdate: true
  patient-age-units: m
  recurse-sequence: false
  remove-private-tags: true
  remove-undefined: true
  uid-prefix-fields: 0o17
  uid-suffix-fields: 0x2
  uid-numeric-name: "1.2.3.4"
  replace-with-insert: false
  salt: s3cret
)");
  EXPECT_EQ(p.v1().name, "Research");
  EXPECT_EQ(p.v1().description, "strip names");
  const DicomSectionV1* s = p.dicom();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->fields.has_value());
  ASSERT_EQ(s->fields->size(), 1u);
  EXPECT_TRUE(std::get<RemoveAction>(s->fields->front().kind).remove);
  EXPECT_EQ(s->filenames, (std::vector<FilenameRule>{{"^(?P<stem>.+)\\.dcm$", "{stem}_anon.dcm"}}));
  EXPECT_EQ(s->file_filter, (std::vector<std::string>{"*.dcm"}));
  EXPECT_EQ(s->date_increment, -7.0);
  EXPECT_EQ(s->date_format, "%Y%m%d");
  EXPECT_EQ(s->datetime_format, "%Y%m%d%H%M%S");
  EXPECT_EQ(s->jitter_date, true);
  EXPECT_EQ(s->jitter_unit, JitterUnit::Weeks);
  EXPECT_EQ(s->datetime_min, "19000101");
  EXPECT_EQ(s->datetime_max, "+10years");
  EXPECT_EQ(s->jitter_type, JitterType::Int);
  EXPECT_EQ(s->jitter_range, 2.5);
  EXPECT_EQ(s->patient_age_from_birthdate, true);
  EXPECT_EQ(s->patient_age_units, AgeUnit::Months);
  EXPECT_EQ(s->recurse_sequence, false);
  EXPECT_EQ(s->remove_private_tags, true);
  EXPECT_EQ(s->remove_undefined, true);
  EXPECT_EQ(s->uid_prefix_fields, 15u);
  EXPECT_EQ(s->uid_suffix_fields, 2u);
  EXPECT_EQ(s->uid_numeric_name, "1.2.3.4");
  EXPECT_EQ(s->replace_with_insert, false);
  EXPECT_EQ(s->salt, "s3cret");
  EXPECT_TRUE(s->other_keys.empty());
}

// Null written as ~, as nothing, or as null leaves the setting unset, just as it would be if the
// key were never written.
TEST(ProfileLoader, AbsentAndNullSettingsAreUnset) {
  DeidProfile p = load("dicom:\n  salt: ~\n  jitter-range:\n  file-filter: null\n");
  const DicomSectionV1* s = p.dicom();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->salt || s->jitter_range || s->file_filter || s->fields || s->remove_undefined);
}

// Unknown keys at top level and in the section are not errors, unlike in field entries. A
// misspelling such as jiter-unit is kept in other_keys, in document order and with its parsed
// value.
TEST(ProfileLoader, UnknownKeysAreKeptInDocumentOrder) {
  DeidProfile p = load("zeta: 1\ndicom:\n  jiter-unit: days\n  secret-key: k\nalpha: [a]\n");
  const auto& top = p.v1().other_keys;
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].first, "zeta");
  EXPECT_EQ(std::get<std::int64_t>(top[0].second.data), 1);
  EXPECT_EQ(top[1].first, "alpha");
  ASSERT_NE(top[1].second.as_sequence(), nullptr);
  const auto& section = p.dicom()->other_keys;
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[0].first, "jiter-unit");
  EXPECT_EQ(section[1].first, "secret-key");
}

// Each of Y, M and D is accepted in either case. Other text such as W or YY fails, as the failure
// table shows.
TEST(ProfileLoader, PatientAgeUnitsTakeBothCases) {
  struct Case {
    const char* text;
    AgeUnit unit;
  };
  static const Case kCases[] = {{"Y", AgeUnit::Years}, {"y", AgeUnit::Years},
                                {"M", AgeUnit::Months}, {"m", AgeUnit::Months},
                                {"D", AgeUnit::Days},   {"d", AgeUnit::Days}};
  for (const Case& c : kCases) {
    DeidProfile p = load(std::string("dicom:\n  patient-age-units: ") + c.text + "\n");
    EXPECT_EQ(p.dicom()->patient_age_units, c.unit) << c.text;
  }
}

// A single text becomes a one-item list. An empty list stays distinct from no filter: the optional
// is set and holds nothing.
TEST(ProfileLoader, FileFilterTakesOneTextOrAList) {
  DeidProfile one = load("dicom:\n  file-filter: '*.dcm'\n");
  DeidProfile list = load("dicom:\n  file-filter: ['*.dcm']\n");
  DeidProfile empty = load("dicom:\n  file-filter: []\n");
  EXPECT_EQ(one.dicom()->file_filter, (std::vector<std::string>{"*.dcm"}));
  EXPECT_EQ(list.dicom()->file_filter, one.dicom()->file_filter);
  ASSERT_TRUE(empty.dicom()->file_filter.has_value());
  EXPECT_TRUE(empty.dicom()->file_filter->empty());
}

// replace-with takes a scalar's text after core-schema typing, so plain numbers are rewritten. 007
// becomes the integer 7, 1.0 prints as 1, and 1e-7 prints without an exponent. Quoted or
// !!str-tagged values keep their text as written. A list gives empty text here, whereas booleans,
// maps and null are errors.
TEST(ProfileLoader, ReplaceWithForms) {
  struct Case {
    const char* value;
    const char* text;
  };
  static const Case kCases[] = {
      {"ANON", "ANON"},
      {"'007'", "007"},        // quoted: text as written
      {"007", "7"},            // plain: an integer
      {"12", "12"},
      {"-3", "-3"},
      {"1.0", "1"},
      {"2.5", "2.5"},
      {"1e3", "1000"},
      {"1e-7", "0.0000001"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000"},  // past int64: the float form
      {"[]", ""},
      {"[a, b]", ""},
      {"\"\"", ""},
      {"'true'", "true"},
      {"!!str 12", "12"},
  };
  for (const Case& c : kCases) {
    FieldAction a = entry(std::string("name: PatientName\n      replace-with: ") + c.value);
    const auto* r = std::get_if<ReplaceWithAction>(&a.kind);
    ASSERT_NE(r, nullptr) << c.value;
    EXPECT_EQ(r->replace_with, c.text) << c.value;
  }
}

// Each action kind carries only its own options. selector() returns whichever of name or regex the
// entry wrote. An entry with no action key, even an empty map, becomes an AllowlistEntry.
TEST(ProfileLoader, EntryKindsAndTheirOptions) {
  FieldAction remove = entry("name: PatientName\n      remove: false");
  ASSERT_TRUE(std::holds_alternative<RemoveAction>(remove.kind));
  EXPECT_FALSE(std::get<RemoveAction>(remove.kind).remove);
  EXPECT_EQ(remove.selector().name, "PatientName");
  EXPECT_FALSE(remove.selector().regex.has_value());

  FieldAction keep = entry("regex: '^0010'\n      keep: true");
  EXPECT_TRUE(std::get<KeepAction>(keep.kind).keep);
  EXPECT_EQ(keep.selector().regex, "^0010");

  // date-increment-override 3 is stored as the double 3.0. datetime-min and datetime-max are kept
  // as written text, so "-1years" is not read as a number here.
  FieldAction date = entry(
      "name: StudyDate\n      increment-date: true\n      date-format: '%Y%m%d'\n"
      "      date-increment-override: 3\n      jitter-date: true\n      jitter-unit: hours\n"
      "      jitter-range: 1.5\n      datetime-min: '20000101'\n      datetime-max: -1years");
  const auto& d = std::get<IncrementDateAction>(date.kind);
  EXPECT_TRUE(d.increment_date);
  EXPECT_EQ(d.date_format, "%Y%m%d");
  EXPECT_EQ(d.date_increment_override, 3.0);
  EXPECT_EQ(d.jitter_date, true);
  EXPECT_EQ(d.jitter_unit, JitterUnit::Hours);
  EXPECT_EQ(d.jitter_range, 1.5);
  EXPECT_EQ(d.datetime_min, "20000101");
  EXPECT_EQ(d.datetime_max, "-1years");

  FieldAction datetime =
      entry("name: AcquisitionDateTime\n      increment-datetime: true\n"
            "      datetime-format: '%Y%m%d%H%M%S'");
  EXPECT_EQ(std::get<IncrementDatetimeAction>(datetime.kind).datetime_format, "%Y%m%d%H%M%S");

  FieldAction jitter = entry(
      "name: PatientWeight\n      jitter: true\n      jitter-type: int\n      jitter-range: 5\n"
      "      jitter-min: 1\n      jitter-max: 200.5");
  const auto& j = std::get<JitterAction>(jitter.kind);
  EXPECT_EQ(j.jitter_type, JitterType::Int);
  EXPECT_EQ(j.jitter_range, 5.0);
  EXPECT_EQ(j.jitter_min, 1.0);
  EXPECT_EQ(j.jitter_max, 200.5);

  FieldAction replace =
      entry("name: PatientName\n      replace-with: X\n      replace-with-insert: false");
  EXPECT_EQ(std::get<ReplaceWithAction>(replace.kind).replace_with_insert, false);

  EXPECT_TRUE(std::get<HashAction>(entry("name: PatientID\n      hash: true").kind).hash);
  EXPECT_TRUE(std::get<HashUidAction>(entry("name: SOPInstanceUID\n      hashuid: true").kind).hashuid);

  FieldAction allow = entry("name: PatientSex");
  EXPECT_TRUE(std::holds_alternative<AllowlistEntry>(allow.kind));
  EXPECT_TRUE(allow.foreign_keys().empty());

  FieldAction nothing = entry("{}");
  EXPECT_TRUE(std::holds_alternative<AllowlistEntry>(nothing.kind));
  EXPECT_EQ(nothing.selector(), FieldSelector{});
}

// Actions belonging to other tools are collected in foreign_keys and do not decide the kind, so
// encrypt alone still leaves an AllowlistEntry. A foreign option key such as output is accepted
// only when its action, here regex-sub, is also present; on its own it is an unknown key.
TEST(ProfileLoader, ForeignActionsAreCarriedNotApplied) {
  FieldAction encrypt =
      entry("name: PatientID\n      encrypt: true\n      asymmetric-encryption: true");
  EXPECT_TRUE(std::holds_alternative<AllowlistEntry>(encrypt.kind));
  EXPECT_EQ(encrypt.foreign_keys(), (std::vector<std::string>{"encrypt", "asymmetric-encryption"}));

  FieldAction remove =
      entry("name: PatientName\n      remove: true\n      regex-sub: true\n      output: x");
  ASSERT_TRUE(std::holds_alternative<RemoveAction>(remove.kind));
  EXPECT_EQ(remove.foreign_keys(), (std::vector<std::string>{"regex-sub", "output"}));

  // Document order, not the order of the tolerated list.
  FieldAction order = entry("groups: 1\n      name: a\n      identity: true\n      regex-sub: x");
  EXPECT_EQ(order.foreign_keys(), (std::vector<std::string>{"groups", "identity", "regex-sub"}));

  // Keys that are not text play no part.
  FieldAction odd = entry("name: a\n      1: x\n      keep: true");
  EXPECT_TRUE(std::holds_alternative<KeepAction>(odd.kind));
}

// from_value works on a value that has already been loaded, so its errors carry only the path
// inside the entry, with no line:column and no dicom.fields prefix. Several action keys are still
// listed in action-key order: keep then remove is reported as (remove, keep).
TEST(ProfileLoader, FromValueReportsWithoutPosition) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  static const Case kCases[] = {
      {"[1]", "field entry must be a YAML mapping"},
      {"~", "field entry must be a YAML mapping"},
      {"{remove: 1}", "remove: invalid type: integer `1`, expected a boolean"},
      {"{keep: true, remove: true}",
       "multiple action keys present (remove, keep) — exactly one action is allowed per field "
       "entry"},
      {"{name: a, kep: true}", "unknown key 'kep' — did you mean 'keep'?"},
  };
  for (const Case& c : kCases) {
    auto value = load_yaml(c.yaml);
    ASSERT_TRUE(value.has_value()) << c.yaml;
    auto action = FieldAction::from_value(*value);
    ASSERT_FALSE(action.has_value()) << c.yaml;
    EXPECT_EQ(action.error(), c.error) << c.yaml;
  }
  auto ok = FieldAction::from_value(*load_yaml("{name: PatientName, hash: true}"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(std::get<HashAction>(ok->kind).hash);
}

// load_yaml types plain scalars by the YAML 1.2 core schema. yes and on stay text, while False
// reads as a boolean. 0o and 0x prefixes are read, but a signed hex value and underscored digits
// stay text. A value past int64 but within uint64 reads as uint64. Quoted, "!"-tagged and block
// scalars are always text.
TEST(ProfileLoader, CoreSchemaTypesPlainScalarsOnly) {
  struct Case {
    const char* yaml;
    YamlValue::Data data;
  };
  const Case cases[] = {
      {"true", true},
      {"False", false},
      {"yes", std::string("yes")},           // YAML 1.1's booleans are text here
      {"on", std::string("on")},
      {"'true'", std::string("true")},
      {"12", std::int64_t{12}},
      {"+12", std::int64_t{12}},
      {"-0", std::int64_t{0}},
      {"0o17", std::int64_t{15}},
      {"0x1F", std::int64_t{31}},
      {"-0x1F", std::string("-0x1F")},
      {"18446744073709551615", std::uint64_t{18446744073709551615ull}},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"-.inf", -std::numeric_limits<double>::infinity()},
      {"1_000", std::string("1_000")},
      {"null", YamlValue::Null{}},
      {"\"null\"", std::string("null")},
      {"! 5", std::string("5")},
      {"|\n  block\n", std::string("block\n")},
  };
  for (const Case& c : cases) {
    auto value = load_yaml(c.yaml);
    ASSERT_TRUE(value.has_value()) << c.yaml;
    EXPECT_TRUE(value->data == c.data) << c.yaml << " read as " << describe(*value);
  }
}

// Aliases expand into the tree, so the salt reads "pepper" through *s. Expansion is bounded,
// though: nine levels of ten-fold aliases would make 10^9 scalars. The loader must stop with a
// repetition-limit error, and must do so within five seconds.
TEST(ProfileLoader, AliasesExpandButNotWithoutBound) {
  DeidProfile p = load("x: &s pepper\ndicom:\n  salt: *s\n");
  EXPECT_EQ(p.dicom()->salt, "pepper");

  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i)
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, "
                        "*a{1}, *a{1}]\n",
                        i, i - 1);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = load_error(bomb);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(error.starts_with("YAML parse error: ")) << error;
  EXPECT_NE(error.find("repetition limit exceeded"), std::string::npos) << error;
}

// Nesting depth is capped. 100 levels load. At 300, the loader's own error fires at column 259,
// the 256th bracket after "x: ", with one [0] in the path per level. At 100000 the parser may fail
// first with its own message, so only the common prefix is required.
TEST(ProfileLoader, DeepNestingFailsInsteadOfCrashing) {
  auto nested = [](int depth) {
    return "x: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  EXPECT_EQ(load_error(nested(100)), "<loaded>");
  const std::string ours = load_error(nested(300));
  EXPECT_TRUE(ours.starts_with("YAML parse error: 1:259: x[0][0][0]")) << ours.substr(0, 80);
  EXPECT_TRUE(ours.ends_with("[0]: recursion limit exceeded")) << ours.substr(0, 80);
  const std::string parsers = load_error(nested(100000));
  EXPECT_TRUE(parsers.starts_with("YAML parse error: ")) << parsers.substr(0, 80);
}

// Validation messages print as a list of quoted strings, with quotes and backslashes escaped; an
// empty list prints as [].
TEST(ProfileParseError, TextForms) {
  EXPECT_EQ((ProfileParseError{ProfileParseError::Yaml{"1:2: bad"}}).to_string(),
            "YAML parse error: 1:2: bad");
  EXPECT_EQ((ProfileParseError{ProfileParseError::UnsupportedVersion{7}}).to_string(),
            "Unsupported profile version: 7");
  EXPECT_EQ((ProfileParseError{ProfileParseError::Validation{{"a", "b \"c\"\\"}}}).to_string(),
            "Profile validation failed: [\"a\", \"b \\\"c\\\"\\\\\"]");
  EXPECT_EQ((ProfileParseError{ProfileParseError::Validation{}}).to_string(),
            "Profile validation failed: []");
}

// A copy holds its own dicom section at a different address, with the same one field entry.
TEST(ProfileLoader, CopiesAreIndependentValues) {
  DeidProfile p = load("dicom:\n  fields:\n    - name: PatientName\n      remove: true\n");
  DeidProfile copy = p;
  EXPECT_EQ(copy.dicom()->fields->size(), 1u);
  EXPECT_NE(copy.dicom(), p.dicom());
}

}  // namespace
}  // namespace kiv::deid
