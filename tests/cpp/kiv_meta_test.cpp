/*
 * Exercises get_kiv_meta, which reads header fields through the FieldAccess interface and produces
 * string keys under subject., session. and acquisition. It also exercises the parsers those keys
 * rest on: person names, DICOM dates and times, per-prefix timestamps, and number text. JsonHeader
 * serves a JSON object as a header as it stands, while HeaderFieldAccess is checked for how it
 * turns DicomValue entries into JSON. Most cases compare a whole result map; the timestamp and age
 * cases look at one key. A recording FieldAccess checks that the fields asked for match
 * KIV_META_KEYWORDS exactly.
 */
#include "kiv/meta/kiv_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "kiv/meta/field_access.hpp"
#include "kiv/meta/number_text.hpp"

namespace kiv::meta {
namespace {

// A header given as a JSON object, read as it is (no conversion).
class JsonHeader final : public FieldAccess {
 public:
  explicit JsonHeader(JsonValue v) : v_(std::move(v)) {}
  // Returns a copy of the value at key, or nullopt when the object has no such key; a JSON null
  // comes back as a value.
  std::optional<JsonValue> get_field(std::string_view key) const override {
    auto it = v_.find(std::string(key));
    if (it == v_.end()) return std::nullopt;
    return *it;
  }

 private:
  JsonValue v_;
};

// The result as a sorted JSON object text, so failures print readably.
std::string meta_of(const char* header_json) {
  // Errors become text starting with "error:", so they show up in the comparison instead of
  // stopping the test.
  auto meta = get_kiv_meta(JsonHeader(JsonValue::parse(header_json)));
  if (!meta) return "error: " + meta.error();
  // Copying into std::map fixes the key order, whatever order the result map holds its entries in.
  std::map<std::string, std::string> sorted(meta->begin(), meta->end());
  return JsonValue(sorted).dump();
}

// The expected text goes through the same parse and dump, so its spacing and line breaks don't
// matter.
std::string canonical(const char* json) { return JsonValue::parse(json).dump(); }

struct Case {
  const char* header;
  const char* expected;
};

void run(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c)
    EXPECT_EQ(meta_of(c->header), canonical(c->expected)) << "header: " << c->header;
}

TEST(KivMeta, SubjectFromPatientFields) {
  // "DOE^JOHN^Q^^" splits at carets into last name, first name and further parts, which are
  // ignored. Without a caret, the last space-separated word is the last name and the rest is the
  // first name. A bare caret yields neither key. From the list, "DOE^JANE" is used and the leading
  // number is passed over. An empty PatientID and the sex X are still copied.
  static const Case kCases[] = {
      {R"({})", R"({})"},
      {R"({"PatientName": "DOE^JOHN^Q^^", "PatientID": "P1", "PatientSex": "M"})",
       R"({"subject.label": "P1", "subject.firstname": "JOHN", "subject.lastname": "DOE", "subject.sex": "M"})"},
      {R"({"PatientName": "^JOHN"})", R"({"subject.firstname": "JOHN"})"},
      {R"({"PatientName": " DOE ^ JOHN "})", R"({"subject.firstname": "JOHN", "subject.lastname": "DOE"})"},
      {R"({"PatientName": "John Ronald Doe"})", R"({"subject.firstname": "John Ronald", "subject.lastname": "Doe"})"},
      {R"({"PatientName": "Doe"})", R"({"subject.lastname": "Doe"})"},
      // Without "^" a space splits into two parts that are kept even when empty.
      {R"({"PatientName": "Doe "})", R"({"subject.firstname": "Doe", "subject.lastname": ""})"},
      {R"({"PatientName": ""})", R"({"subject.lastname": ""})"},
      {R"({"PatientName": "^"})", R"({})"},
      {R"({"PatientName": [7, "DOE^JANE", "X"]})", R"({"subject.firstname": "JANE", "subject.lastname": "DOE"})"},
      // Numbers are never read as text.
      {R"({"PatientName": 5, "PatientID": 12345, "PatientSex": null})", R"({})"},
      {R"({"PatientID": "", "PatientSex": "X"})", R"({"subject.label": "", "subject.sex": "X"})"},
  };
  run(std::begin(kCases), std::end(kCases));
}

TEST(KivMeta, SessionLabelFallsBackToTimestampThenUid) {
  // StudyDescription is used untrimmed unless it is all white space, in which case the timestamp
  // label is tried, then StudyInstanceUID. The label is the timestamp with dashes for colons and
  // no offset. In the 17-digit UID component, the digits beyond the 14 of date and time are
  // dropped. With no offset field the offset is +00:00. The acquisition keys take the session's
  // timestamp here, having none of their own.
  static const Case kCases[] = {
      {R"({"StudyDescription": " Brain ", "StudyInstanceUID": "1.2.3"})",
       R"({"session.uid": "1.2.3", "session.label": " Brain "})"},
      {R"({"StudyDescription": "   ", "StudyInstanceUID": "1.2.3"})",
       R"({"session.uid": "1.2.3", "session.label": "1.2.3"})"},
      // U+3000 is white space too.
      {"{\"StudyDescription\": \"\xE3\x80\x80\", \"StudyInstanceUID\": \"1.2.3\"}",
       R"({"session.uid": "1.2.3", "session.label": "1.2.3"})"},
      {R"({"StudyDescription": "   ", "StudyDate": "20200131", "StudyTime": "140509",
           "TimezoneOffsetFromUTC": "-0500"})",
       R"({"session.label": "2020-01-31T14-05-09", "session.timestamp": "2020-01-31T14:05:09-05:00",
           "acquisition.label": "2020-01-31T14-05-09",
           "acquisition.timestamp": "2020-01-31T14:05:09-05:00"})"},
      {R"({"StudyInstanceUID": "1.2.840.99.20200131140509123.1"})",
       R"({"session.uid": "1.2.840.99.20200131140509123.1", "session.label": "2020-01-31T14-05-09",
           "session.timestamp": "2020-01-31T14:05:09+00:00", "acquisition.label": "2020-01-31T14-05-09",
           "acquisition.timestamp": "2020-01-31T14:05:09+00:00"})"},
  };
  run(std::begin(kCases), std::end(kCases));
}

TEST(KivMeta, TimezoneOffsetIsAppendedUnlessTheTextHasOne) {
  struct TzCase {
    const char* header;
    const char* session_timestamp;  // nullptr: none
  };
  // TimezoneOffsetFromUTC is appended to the time text only when the time has no offset of its
  // own, and "0100" is read as +01:00. A time carrying +0100 ignores the field. A missing time
  // means midnight, HHMM means seconds 0, and a fraction of .25 prints as .250.
  static const TzCase kCases[] = {
      {R"({"StudyDate": "20200131", "StudyTime": "140509", "TimezoneOffsetFromUTC": "-0500"})",
       "2020-01-31T14:05:09-05:00"},
      {R"({"StudyDate": "20200131", "StudyTime": "140509", "TimezoneOffsetFromUTC": "0100"})",
       "2020-01-31T14:05:09+01:00"},
      {R"({"StudyDate": "20200131", "StudyTime": "140509+0100", "TimezoneOffsetFromUTC": "-0500"})",
       "2020-01-31T14:05:09+01:00"},
      {R"({"StudyDate": "20200131", "StudyTime": "140509"})", "2020-01-31T14:05:09+00:00"},
      {R"({"StudyDate": "20200131"})", "2020-01-31T00:00:00+00:00"},
      {R"({"StudyDate": "20200131", "StudyTime": "1405"})", "2020-01-31T14:05:00+00:00"},
      {R"({"StudyDate": "20200131", "StudyTime": "140509.25"})", "2020-01-31T14:05:09.250+00:00"},
      // Any other shape is appended all the same, and then nothing reads.
      {R"({"StudyDate": "20200131", "StudyTime": "140509", "TimezoneOffsetFromUTC": "+01:00"})", nullptr},
      {R"({"StudyDate": "20200131", "StudyTime": "140509", "TimezoneOffsetFromUTC": "EST"})", nullptr},
      {R"({"StudyDate": "20200131", "StudyTime": "140509", "TimezoneOffsetFromUTC": ""})", nullptr},
      {R"({"StudyInstanceUID": "1.2.20200131140509.3", "TimezoneOffsetFromUTC": "EST"})", nullptr},
      // An empty date is a candidate of just the time, which does not read.
      {R"({"StudyDate": "", "StudyTime": "140509"})", nullptr},
      {R"({"StudyDate": "20200230"})", nullptr},
      // The date wins over the UID; an empty one does not.
      {R"({"StudyDate": "20200131", "StudyInstanceUID": "1.2.19991231235959.3"})", "2020-01-31T00:00:00+00:00"},
      {R"({"StudyDate": "", "StudyInstanceUID": "1.2.19991231235959.3"})", "1999-12-31T23:59:59+00:00"},
      // The session falls back to the series, then the acquisition.
      {R"({"SeriesInstanceUID": "1.2.19991231235959.5", "AcquisitionDate": "20200101"})",
       "1999-12-31T23:59:59+00:00"},
      {R"({"AcquisitionDateTime": "20200101120000"})", "2020-01-01T12:00:00+00:00"},
  };
  for (const TzCase& c : kCases) {
    auto meta = get_kiv_meta(JsonHeader(JsonValue::parse(c.header)));
    ASSERT_TRUE(meta) << c.header;
    auto it = meta->find("session.timestamp");
    if (!c.session_timestamp) {
      // it->second is streamed only when the expectation fails, that is, only when it is not end.
      EXPECT_EQ(it, meta->end()) << c.header << " gave " << it->second;
    } else {
      ASSERT_NE(it, meta->end()) << c.header;
      EXPECT_EQ(it->second, c.session_timestamp) << c.header;
    }
  }
}

TEST(KivMeta, TimestampOfEachPrefix) {
  struct TsCase {
    const char* header;
    const char* prefix;
    const char* expected;  // nullptr: none
  };
  // A DateTime with its own -0300 ignores TimezoneOffsetFromUTC. An empty DateTime falls back to
  // Date plus Time, and a list uses its first value. Series may fall back to its UID and
  // Acquisition may not. A prefix reads only its own fields, so StudyDate gives nothing for
  // Series. A 13-digit component is too short, and the case whose component begins with year 1820
  // gives none.
  static const TsCase kCases[] = {
      {R"({"AcquisitionDateTime": "20200131140509.123456"})", "Acquisition", "2020-01-31T14:05:09.123456+00:00"},
      {R"({"AcquisitionDateTime": "20200131140509.5"})", "Acquisition", "2020-01-31T14:05:09.500+00:00"},
      {R"({"AcquisitionDateTime": "20200131140509.5-0300", "TimezoneOffsetFromUTC": "+0100"})", "Acquisition",
       "2020-01-31T14:05:09.500-03:00"},
      {R"({"AcquisitionDateTime": "", "AcquisitionDate": "20200131", "AcquisitionTime": "0101"})", "Acquisition",
       "2020-01-31T01:01:00+00:00"},
      {R"({"AcquisitionDateTime": ["20200131", "20210101"]})", "Acquisition", "2020-01-31T00:00:00+00:00"},
      // Acquisitions have no UID to fall back on.
      {R"({"SeriesInstanceUID": "1.2.19991231235959.5"})", "Acquisition", nullptr},
      {R"({"SeriesInstanceUID": "1.2.19991231235959.5"})", "Series", "1999-12-31T23:59:59+00:00"},
      {R"({"SeriesDate": "20200131", "SeriesTime": "235959"})", "Series", "2020-01-31T23:59:59+00:00"},
      {R"({"StudyDate": "20200131"})", "Series", nullptr},
      {R"({"StudyDate": "20200131"})", "Other", nullptr},
      // The last qualifying component, other than the first.
      {R"({"StudyInstanceUID": "1.20200131140509.20210101000000.7"})", "Study", "2021-01-01T00:00:00+00:00"},
      {R"({"StudyInstanceUID": "20200131140509.1"})", "Study", nullptr},
      {R"({"StudyInstanceUID": "1.2.1820010203040506"})", "Study", nullptr},
      {R"({"StudyInstanceUID": "1.2.2020013114050"})", "Study", nullptr},
      {R"({"StudyInstanceUID": "x1.2.20200131140509999y"})", "Study", "2020-01-31T14:05:09+00:00"},
  };
  for (const TsCase& c : kCases) {
    auto ts = get_timestamp(JsonHeader(JsonValue::parse(c.header)), c.prefix);
    if (!c.expected) {
      // ts is dereferenced only when the expectation fails, that is, only when it holds a value.
      EXPECT_FALSE(ts) << c.header << " " << c.prefix << " gave " << ts->to_rfc3339();
    } else {
      ASSERT_TRUE(ts) << c.header << " " << c.prefix;
      EXPECT_EQ(ts->to_rfc3339(), c.expected) << c.header << " " << c.prefix;
    }
  }
}

TEST(KivMeta, AgeFromPatientAgeOrBirthDate) {
  struct AgeCase {
    const char* header;
    const char* age;  // nullptr: no key
  };
  // Years count 365.25 days, so 45Y is 45 × 31,557,600 = 1,420,092,000 s. Months count 30 days (3M
  // is 7,776,000), weeks 7 days (12w is 7,257,600, lower case accepted) and days 86,400 s. A unit
  // that does not follow the digits directly, or no unit at all, counts as years. An overflowing
  // product saturates at INT64_MAX. Digits too many to parse drop the key without falling back to
  // the birth date.
  static const AgeCase kCases[] = {
      {R"({"PatientAge": "045Y"})", "1420092000"},
      {R"({"PatientAge": "3M"})", "7776000"},
      {R"({"PatientAge": "12w"})", "7257600"},
      {R"({"PatientAge": "010D"})", "864000"},
      {R"({"PatientAge": "45 D"})", "1420092000"},
      {R"({"PatientAge": "about 45"})", "1420092000"},
      {R"({"PatientAge": "300000000000Y"})", "9223372036854775807"},
      {R"({"PatientAge": "000Y"})", "0"},
      {R"({"PatientAge": "99999999999999999999Y", "PatientBirthDate": "19800101", "AcquisitionDate": "20200101"})",
       nullptr},
      {R"({"PatientBirthDate": "19800101", "AcquisitionDate": "20200101", "AcquisitionTime": "120000"})",
       "1262347200"},
      // No digits in PatientAge: the birth date decides.
      {R"({"PatientAge": "Y", "PatientBirthDate": "19800101", "AcquisitionDate": "20200101"})", "1262304000"},
      {R"({"PatientBirthDate": "19800101+0100", "AcquisitionDate": "20200101"})", "1262307600"},
      {R"({"PatientBirthDate": "19800101", "StudyDate": "20200101"})", "1262304000"},
      {R"({"PatientBirthDate": "20200102", "AcquisitionDate": "20200101"})", nullptr},
      {R"({"PatientBirthDate": "20200101", "AcquisitionDate": "20200101"})", "0"},
      {R"({"PatientBirthDate": "19800101"})", nullptr},
      {R"({"PatientBirthDate": "1980", "AcquisitionDate": "20200101"})", nullptr},
      {R"({"PatientAge": 45, "AcquisitionDate": "20200101"})", nullptr},
  };
  // From 1980-01-01 to 2020-01-01 is 14,610 days, or 1,262,304,000 s, plus 43,200 s for a 12:00
  // time. A birth date at +0100 is an hour earlier in UTC and adds 3,600. StudyDate stands in for
  // AcquisitionDate. A birth after the reference date, no reference date at all, or a four-digit
  // date gives no key, and a numeric PatientAge is not read.
  for (const AgeCase& c : kCases) {
    auto meta = get_kiv_meta(JsonHeader(JsonValue::parse(c.header)));
    ASSERT_TRUE(meta) << c.header;
    auto it = meta->find("session.age");
    if (!c.age) {
      EXPECT_EQ(it, meta->end()) << c.header << " gave " << it->second;
    } else {
      ASSERT_NE(it, meta->end()) << c.header;
      EXPECT_EQ(it->second, c.age) << c.header;
    }
  }
}

TEST(KivMeta, WeightOperatorsAndAcquisitionLabel) {
  // Weights print in short form: 70.0 and the text 7e1 as 70, 1e21 in full digits, -Infinity as
  // -inf; text with a leading space and lists are refused. Caret operator names print as first
  // name then last, joined by ", ", with bare carets and non-strings skipped. SeriesNumber
  // prefixes the label as "N - " only for an int64 integer or text such as "+3", never for 3.0, "
  // 3" or 2^64 - 1. The label comes from SeriesDescription, then ProtocolName, then
  // SeriesInstanceUID, then the timestamp.
  static const Case kCases[] = {
      {R"({"PatientWeight": 70.0})", R"({"session.weight": "70"})"},
      {R"({"PatientWeight": 70})", R"({"session.weight": "70"})"},
      {R"({"PatientWeight": "70.5"})", R"({"session.weight": "70.5"})"},
      {R"({"PatientWeight": "7e1"})", R"({"session.weight": "70"})"},
      {R"({"PatientWeight": "-Infinity"})", R"({"session.weight": "-inf"})"},
      {R"({"PatientWeight": 1e21})", R"({"session.weight": "1000000000000000000000"})"},
      {R"({"PatientWeight": " 70"})", R"({})"},
      {R"({"PatientWeight": ["70", "80"]})", R"({})"},
      {R"({"OperatorsName": ["DOE^JANE", "SMITH"]})", R"({"session.operator": "JANE DOE, SMITH"})"},
      {R"({"OperatorsName": ["^", "^ANNA", 3, "Ben Stone"]})", R"({"session.operator": "ANNA, Ben Stone"})"},
      {R"({"OperatorsName": ["^"]})", R"({})"},
      {R"({"OperatorsName": 7})", R"({})"},
      {R"({"SeriesNumber": 3, "SeriesDescription": "T1 AX", "SeriesInstanceUID": "1.2"})",
       R"({"acquisition.uid": "1.2", "acquisition.label": "3 - T1 AX"})"},
      {R"({"SeriesNumber": 3.0, "SeriesDescription": "T1 AX"})", R"({"acquisition.label": "T1 AX"})"},
      {R"({"SeriesNumber": "+3", "SeriesDescription": "T1 AX"})", R"({"acquisition.label": "3 - T1 AX"})"},
      {R"({"SeriesNumber": " 3", "SeriesDescription": "T1 AX"})", R"({"acquisition.label": "T1 AX"})"},
      {R"({"SeriesNumber": -2, "ProtocolName": "LOC"})", R"({"acquisition.label": "-2 - LOC"})"},
      {R"({"SeriesNumber": 18446744073709551615, "ProtocolName": "LOC"})", R"({"acquisition.label": "LOC"})"},
      {R"({"SeriesDescription": "  ", "ProtocolName": "LOC"})", R"({"acquisition.label": "  "})"},
      {R"({"SeriesNumber": 4, "SeriesInstanceUID": "1.2.3"})",
       R"({"acquisition.uid": "1.2.3", "acquisition.label": "4 - 1.2.3"})"},
      {R"({"SeriesNumber": 4})", R"({})"},
      {R"({"SeriesNumber": 4, "AcquisitionDate": "20200131", "AcquisitionTime": "140509"})",
       R"({"acquisition.label": "4 - 2020-01-31T14-05-09", "acquisition.timestamp": "2020-01-31T14:05:09+00:00",
           "session.label": "2020-01-31T14-05-09", "session.timestamp": "2020-01-31T14:05:09+00:00"})"},
  };
  run(std::begin(kCases), std::end(kCases));
}

TEST(KivMeta, SessionAndAcquisitionPreferTheirOwnTimestamps) {
  // An invalid date such as 2020 or 2019 is passed over: SeriesDate then serves the acquisition,
  // and the session too.
  static const Case kCases[] = {
      {R"({"StudyDate": "20200131", "AcquisitionDate": "20200201", "AcquisitionTime": "0930"})",
       R"({"session.label": "2020-01-31T00-00-00", "session.timestamp": "2020-01-31T00:00:00+00:00",
           "acquisition.label": "2020-02-01T09-30-00", "acquisition.timestamp": "2020-02-01T09:30:00+00:00"})"},
      {R"({"SeriesDate": "20200131", "AcquisitionDate": "2020", "StudyDate": "2019"})",
       R"({"session.label": "2020-01-31T00-00-00", "session.timestamp": "2020-01-31T00:00:00+00:00",
           "acquisition.label": "2020-01-31T00-00-00", "acquisition.timestamp": "2020-01-31T00:00:00+00:00"})"},
  };
  run(std::begin(kCases), std::end(kCases));
}

TEST(KivMeta, ReadsExactlyItsListedKeywords) {
  // The Python binding converts only these keywords, so the list must cover
  // every read; and each listed keyword is read by some header.
  class Recording final : public FieldAccess {
   public:
    // seen_ is a reference, so the const get_field can record into the caller's set; every key
    // asked for is recorded, whether it is found or not.
    explicit Recording(const char* json, std::set<std::string>& seen) : v_(JsonValue::parse(json)), seen_(seen) {}
    std::optional<JsonValue> get_field(std::string_view key) const override {
      seen_.emplace(key);
      auto it = v_.find(std::string(key));
      if (it == v_.end()) return std::nullopt;
      return *it;
    }

   private:
    JsonValue v_;
    std::set<std::string>& seen_;
  };
  // The comparison uses the union of keys asked for over these three headers, so a read that only
  // one header reaches still counts.
  static const char* const kHeaders[] = {
      R"({})",
      R"({"StudyDate": "20200101", "AcquisitionDate": "20200101", "TimezoneOffsetFromUTC": "+0100",
          "PatientName": "A^B", "SeriesNumber": 1})",
      R"({"SeriesDate": "20200101"})",
  };
  std::set<std::string> seen;
  for (const char* h : kHeaders) ASSERT_TRUE(get_kiv_meta(Recording(h, seen))) << h;
  EXPECT_EQ(seen, std::set<std::string>(KIV_META_KEYWORDS.begin(), KIV_META_KEYWORDS.end()));
}

TEST(PersonName, Splits) {
  struct NameCase {
    const char* text;
    const char* first;  // nullptr: absent
    const char* last;
  };
  // With a caret, the parts are trimmed and are absent when empty, so "DOE^" has no first name.
  // Without a caret, a space split keeps both sides even when they are empty ("  " gives two empty
  // parts), and "" is an empty last name only. The non-breaking space and U+3000 in the eighth
  // case are trimmed as white space.
  static const NameCase kCases[] = {
      {"DOE^JOHN^Q^^", "JOHN", "DOE"},  {"^JOHN", "JOHN", nullptr},   {"DOE^", nullptr, "DOE"},
      {"DOE", nullptr, "DOE"},          {"", nullptr, ""},            {"  ", "", ""},
      {"John Ronald Doe", "John Ronald", "Doe"},                       {"a\xC2\xA0^ b\xE3\x80\x80", "b", "a"},
      {"^^^", nullptr, nullptr},
  };
  for (const NameCase& c : kCases) {
    const PersonName name = parse_person_name(c.text);
    EXPECT_EQ(name.first_name, c.first ? std::optional<std::string>(c.first) : std::nullopt) << c.text;
    EXPECT_EQ(name.last_name, c.last ? std::optional<std::string>(c.last) : std::nullopt) << c.text;
  }
}

TEST(DicomDateTime, ParsesWithOffsets) {
  struct DtCase {
    const char* text;
    const char* vr;
    const char* expected;  // RFC 3339 of the result, nullptr for none
  };
  // Fractions beyond nine digits are cut to nanoseconds, and "2020011" reads as 2020-01-01 with
  // the partial day dropped. The offsets +ABCD and +9900 are ignored, while +0160 rolls over to
  // +02:00, and "+01:00" makes the whole text fail. DA accepts only a date, TM only a time (placed
  // on 1970-01-01), and DT refuses a bare time.
  static const DtCase kCases[] = {
      {"20200131140509", "DT", "2020-01-31T14:05:09+00:00"},
      {"20200131140509.123456-0500", "DT", "2020-01-31T14:05:09.123456-05:00"},
      {"20200131140509.1234567891", "DT", "2020-01-31T14:05:09.123456789+00:00"},
      {"202001311405", "DT", "2020-01-31T14:05:00+00:00"},
      {"2020013114", "DT", "2020-01-31T14:00:00+00:00"},
      {"20200131", "DT", "2020-01-31T00:00:00+00:00"},
      {"2020011", "DT", "2020-01-01T00:00:00+00:00"},
      {"20200131140509+ABCD", "DT", "2020-01-31T14:05:09+00:00"},
      {"20200131140509+9900", "DT", "2020-01-31T14:05:09+00:00"},
      {"20200131140509+2359", "DT", "2020-01-31T14:05:09+23:59"},
      {"20200131140509+0160", "DT", "2020-01-31T14:05:09+02:00"},
      {"20200131-0100", "DT", "2020-01-31T00:00:00-01:00"},
      {"20200230", "DT", nullptr},
      {"20200131250000", "DT", nullptr},
      {"2020", "DT", nullptr},
      {"", "DT", nullptr},
      {"-0500", "DT", nullptr},
      {"20200131140509+01:00", "DT", nullptr},
      {"20200131", "DA", "2020-01-31T00:00:00+00:00"},
      {"20200131140509", "DA", nullptr},
      {"1405", "TM", "1970-01-01T14:05:00+00:00"},
      {"14", "TM", "1970-01-01T14:00:00+00:00"},
      {"140509.5", "TM", "1970-01-01T14:05:09.500+00:00"},
      {"140509.5", "DT", nullptr},
  };
  for (const DtCase& c : kCases) {
    auto v = parse_dicom_datetime(c.text, c.vr);
    if (!c.expected) {
      EXPECT_FALSE(v) << c.text << " " << c.vr << " gave " << v->to_rfc3339();
    } else {
      ASSERT_TRUE(v) << c.text << " " << c.vr;
      EXPECT_EQ(v->to_rfc3339(), c.expected) << c.text << " " << c.vr;
    }
  }
  // The instant is the wall time less the offset.
  EXPECT_EQ(parse_dicom_datetime("20200131230000-0200", "DT")->utc(), *util::DateTime::from_ymd_hms(2020, 2, 1, 1));
}

TEST(HeaderFieldAccess, ConvertsValuesAsReadable) {
  using header::DicomValue;
  // One entry per DicomValue kind, each paired below with the JSON text it must read as.
  header::HeaderMap map = {
      {"Int", DicomValue::integer(-5)},
      {"Float", DicomValue::floating(2.5)},
      {"NaN", DicomValue::floating(std::nan(""))},
      {"Inf", DicomValue::floating(HUGE_VAL)},
      {"Str", DicomValue::str("")},
      {"One", DicomValue::str_list({"A"})},
      {"Two", DicomValue::str_list({"A", "B"})},
      {"None", DicomValue::str_list({})},
      {"Ints", DicomValue::int_list({1, 2})},
      {"Floats", DicomValue::float_list({1.5})},
      {"Null", DicomValue::null()},
      {"Bad", DicomValue::unsupported("Invalid int value")},
  };
  const HeaderFieldAccess header(map);
  struct FieldCase {
    const char* key;
    const char* json;  // nullptr: absent
  };
  // Non-finite floats, empty lists, numeric lists, null and unsupported values read as absent. A
  // list of one string reads as that string, and a longer list as an array.
  static const FieldCase kCases[] = {
      {"Int", "-5"},   {"Float", "2.5"}, {"NaN", nullptr},  {"Inf", nullptr},     {"Str", R"("")"},
      {"One", R"("A")"}, {"Two", R"(["A","B"])"}, {"None", nullptr}, {"Ints", nullptr}, {"Floats", nullptr},
      {"Null", nullptr}, {"Bad", nullptr}, {"Missing", nullptr},
  };
  for (const FieldCase& c : kCases) {
    auto v = header.get_field(c.key);
    if (!c.json) {
      EXPECT_FALSE(v) << c.key;
    } else {
      ASSERT_TRUE(v) << c.key;
      EXPECT_EQ(v->dump(), c.json) << c.key;
    }
  }
  // An integer DicomValue stays a JSON integer rather than becoming a float.
  EXPECT_TRUE(header.get_field("Int")->is_number_integer());
}

TEST(HeaderFieldAccess, FeedsGetKivMeta) {
  using header::DicomValue;
  // StudyTime's .250 and the +0100 offset carry into the session timestamp, which the acquisition
  // shares. PatientAge null gives no age, and ImagePositionPatient leaves no trace in the result.
  header::HeaderMap map = {
      {"PatientName", DicomValue::str("DOE^JANE")},
      {"PatientSex", DicomValue::str("F")},
      {"OperatorsName", DicomValue::str_list({"TECH^ANNA", "RT^BEN"})},
      {"PatientWeight", DicomValue::floating(61.5)},
      {"SeriesNumber", DicomValue::integer(2)},
      {"SeriesDescription", DicomValue::str("T2 SAG")},
      {"StudyDate", DicomValue::str("20240115")},
      {"StudyTime", DicomValue::str("083000.250")},
      {"TimezoneOffsetFromUTC", DicomValue::str("+0100")},
      {"PatientAge", DicomValue::null()},
      {"ImagePositionPatient", DicomValue::float_list({1, 2, 3})},
  };
  auto meta = get_kiv_meta(HeaderFieldAccess(map));
  ASSERT_TRUE(meta);
  std::map<std::string, std::string> sorted(meta->begin(), meta->end());
  EXPECT_EQ(JsonValue(sorted).dump(),
            canonical(R"({"subject.firstname": "JANE", "subject.lastname": "DOE", "subject.sex": "F",
                          "session.weight": "61.5", "session.operator": "ANNA TECH, BEN RT",
                          "session.label": "2024-01-15T08-30-00",
                          "session.timestamp": "2024-01-15T08:30:00.250+01:00",
                          "acquisition.label": "2 - T2 SAG",
                          "acquisition.timestamp": "2024-01-15T08:30:00.250+01:00"})"));
}

TEST(NumberText, Integers) {
  struct IntCase {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Accepted: an optional single sign followed by digits. Spaces, decimals, exponents and double
  // signs are refused. INT64_MIN is accepted, while one past INT64_MAX is refused.
  static const IntCase kCases[] = {
      {"0", 0}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1.0", std::nullopt}, {"+-1", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const IntCase& c : kCases) EXPECT_EQ(parse_int64(c.text), c.value) << c.text;
}

TEST(NumberText, FloatLiterals) {
  struct FloatCase {
    const char* text;
    std::optional<double> value;
  };
  const double inf = HUGE_VAL;
  // The infinity words are accepted in any case. Magnitudes past the double range become ±infinity
  // and those below it become zero. The value, not the written exponent, decides: a zero mantissa
  // with a huge exponent is 0, 0.00001e310 is 1e305, and 0.00001e314 overflows. Spaces, hex,
  // commas, bare signs or exponents, and partial words are refused.
  const FloatCase kCases[] = {
      {"70", 70.0},       {"70.5", 70.5},     {"+1.", 1.0},      {".5", 0.5},        {"-0.25e2", -25.0},
      {"1E3", 1000.0},    {"1e+3", 1000.0},   {"inf", inf},      {"-Infinity", -inf}, {"+INF", inf},
      {"1e400", inf},     {"-1e400", -inf},   {"1e-400", 0.0},   {"0.000e999999999", 0.0},
      {"123456789e-400", 0.0},                {"0.00001e314", inf},  {"100e-326", 0.0},  {"0.00001e310", 1e305},
      {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
      {"1e+", std::nullopt}, {" 70", std::nullopt}, {"70 ", std::nullopt}, {"0x10", std::nullopt},
      {"1,5", std::nullopt}, {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"--1", std::nullopt},
  };
  for (const FloatCase& c : kCases) EXPECT_EQ(parse_float_literal(c.text), c.value) << c.text;
  // NaN never compares equal, so it is checked with isnan; -1e-400 must underflow to negative
  // zero.
  EXPECT_TRUE(std::isnan(*parse_float_literal("NaN")));
  EXPECT_TRUE(std::signbit(*parse_float_literal("-1e-400")));
}

}  // namespace
}  // namespace kiv::meta
