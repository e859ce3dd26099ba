/*
 * Tests the rules that normalise or refuse a value for a given key, the label cleaning and
 * timestamp parsing they rely on, and the MetaData store built on them. load_field_value takes a
 * key and a JSON value and returns the cleaned value or nothing. MetaData::set and setdefault
 * apply those rules, keep "@" keys out of the flattened string map, and add a zone beside any
 * accepted timestamp. The last test feeds a fixed header through FieldAccess into get_kiv_meta,
 * passes every key to setdefault, and compares the flattened result.
 */
#include "kiv/meta/metadata.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kiv/meta/field_rules.hpp"
#include "kiv/meta/kiv_meta.hpp"
#include "kiv/util/strftime.hpp"

namespace kiv::meta {
namespace {

// An unordered_map has no fixed order, so copying it into a std::map sorts the keys before dumping
// and makes the text comparable.
std::string sorted_text(const std::unordered_map<std::string, std::string>& map) {
  return JsonValue(std::map<std::string, std::string>(map.begin(), map.end())).dump();
}

// Puts the expected JSON through the same parse and dump as the actual value, so spacing and key
// order in the literal do not matter.
std::string canonical(const char* json) { return JsonValue::parse(json).dump(); }

// A nullptr expectation means load_field_value returns nothing. Some worked cases: the integer 70
// becomes the float 70.0, and 2^64−1 becomes a double for weight but is refused as file.reference.
// The int64 maximum passes as an integer while one more is refused. A −05:00 offset moves 14:05 to
// 19:05 UTC, with the fraction kept to milliseconds.
TEST(FieldRules, NormaliseOrRefuse) {
  struct Case {
    const char* key;
    const char* value;     // JSON
    const char* expected;  // JSON, nullptr: refused
  };
  const std::string a200(200, 'a');
  static const Case kCases[] = {
      // 1, 2: null and empty text are refused everywhere; "@" keys keep the rest.
      {"other.key", "null", nullptr},
      {"other.key", R"("")", nullptr},
      {"@other", R"("")", nullptr},
      {"@other", R"([1, {"a": null}])", R"([1,{"a":null}])"},
      {"@subject.sex", R"("U")", R"("U")"},
      // 3, 4: identifiers.
      {"group._id", R"("My-Group")", R"("my-group")"},
      {"group._id", R"("-bad")", nullptr},
      {"group._id", R"("a")", nullptr},
      {"group._id", R"("ab")", R"("ab")"},
      {"group._id", "\"\xE2\x84\xAA" "elvin\"", R"("kelvin")"},
      {"group._id", R"(5)", nullptr},
      {"session._id", R"("0123456789ABCDEF01234567")", R"("0123456789abcdef01234567")"},
      {"acquisition._id", R"("0123456789abcdef0123456")", nullptr},
      {"project._id", R"("0123456789abcdef0123456g")", nullptr},
      {"file._id", R"("anything")", R"("anything")"},
      // 5, 6, 7: labels and file names.
      {"subject.label", R"("a*b/c")", R"("astarb_c")"},
      {"subject.label", R"("Müller")", R"("M_ller")"},
      {"subject.label", R"("Brain...")", R"("Brain")"},
      {"subject.label", R"("...")", nullptr},
      {"subject.label", R"(42)", nullptr},
      {"session.label", R"(" Brain ")", R"(" Brain ")"},
      {"project.info.label", R"("a:b")", R"("a_b")"},
      {"file.name", R"("scan<1>.dcm")", R"("scan_1_.dcm")"},
      // 8: info values read JSON out of texts.
      {"subject.info.extra", R"("{\"a\":1}")", R"({"a":1})"},
      {"subject.info", R"("[1, 2]")", R"([1,2])"},
      {"subject.info.extra", R"("abc")", R"("abc")"},
      {"subject.info.extra", R"("[1,")", R"("[1,")"},
      {"subject.info.extra", R"("null")", "null"},
      {"subject.info.extra", R"(5)", R"(5)"},
      // 9, 10: sex and subject type.
      {"subject.sex", R"("M")", R"("male")"},
      {"subject.sex", R"("Female")", R"("female")"},
      {"subject.sex", R"("o")", R"("other")"},
      {"subject.sex", "\"UN\xE2\x84\xAANOWN\"", R"("unknown")"},
      {"subject.sex", R"("U")", nullptr},
      {"subject.sex", R"(1)", nullptr},
      {"subject.type", R"("Phantom")", R"("phantom")"},
      {"subject.type", R"("alien")", nullptr},
      // 11: weight.
      {"session.weight", R"(70)", R"(70.0)"},
      {"session.weight", R"(18446744073709551615)", R"(1.8446744073709552e+19)"},
      {"session.weight", R"("70.5")", R"(70.5)"},
      {"session.weight", R"("inf")", nullptr},
      {"session.weight", R"("70 kg")", nullptr},
      {"session.weight", R"(true)", nullptr},
      // 12: timestamps.
      {"session.timestamp", R"("2020-01-31T14:05:09-05:00")", R"("2020-01-31T19:05:09.000Z")"},
      {"acquisition.timestamp", R"("2020-01-31T14:05:09.123456789Z")", R"("2020-01-31T14:05:09.123Z")"},
      {"session.timestamp", R"("2020-01-31 14:05:09")", R"("2020-01-31T14:05:09.000Z")"},
      {"session.timestamp", R"("20200131")", R"("2020-01-31T00:00:00.000Z")"},
      {"session.timestamp", R"("garbage")", nullptr},
      {"session.timestamp", R"(1580479509)", nullptr},
      // 13: tags and classifications.
      {"session.tags", R"("a, b,,c")", R"(["a","b","c"])"},
      {"session.tags", R"(" , ")", R"([])"},
      {"session.tags", R"(["x", 1])", R"(["x",1])"},
      {"session.tags", R"(5)", nullptr},
      {"acquisition.classification.Intent", R"("Structural,\u3000Localizer ")", R"(["Structural","Localizer"])"},
      // 14: file.reference.
      {"file.reference", R"("Yes")", R"(true)"},
      {"file.reference", R"("0")", R"(false)"},
      {"file.reference", R"(false)", R"(false)"},
      {"file.reference", R"(2)", R"(true)"},
      {"file.reference", R"(-1)", R"(true)"},
      {"file.reference", R"(0)", R"(false)"},
      {"file.reference", R"(18446744073709551615)", nullptr},
      {"file.reference", R"(1.0)", nullptr},
      {"file.reference", R"("maybe")", nullptr},
      // 15: integers.
      {"file.size", R"("1024")", R"(1024)"},
      {"file.size", R"("+7")", R"(7)"},
      {"session.age", R"(-3)", R"(-3)"},
      {"acquisition.age", R"(9223372036854775807)", R"(9223372036854775807)"},
      {"file.zip_member_count", R"(9223372036854775808)", nullptr},
      {"file.size", R"("1.5")", nullptr},
      {"file.size", R"(1.5)", nullptr},
      {"file.size", R"(2.0)", nullptr},
      {"file.size", R"(" 1")", nullptr},
      // 16: everything else as it is.
      {"subject.firstname", R"(" x ")", R"(" x ")"},
      {"session.operator", R"({"a": [true]})", R"({"a":[true]})"},
  };
  for (const Case& c : kCases) {
    auto out = load_field_value(c.key, JsonValue::parse(c.value));
    if (!c.expected) {
      EXPECT_FALSE(out) << c.key << " = " << c.value << " gave " << out->dump();
    } else {
      ASSERT_TRUE(out) << c.key << " = " << c.value;
      EXPECT_EQ(out->dump(), c.expected) << c.key << " = " << c.value;
    }
  }
  // Labels are cut after cleaning: 128 characters for acquisitions, 64 otherwise.
  EXPECT_EQ(load_field_value("acquisition.label", a200)->get<std::string>(), std::string(128, 'a'));
  EXPECT_EQ(load_field_value("session.label", a200)->get<std::string>(), std::string(64, 'a'));
  EXPECT_EQ(load_field_value("file.name", std::string(300, 'a'))->get<std::string>(), std::string(255, 'a'));
  // Cleaning comes first: 63 letters plus "star" make 67 characters, and cutting to 64 keeps only
  // the "s".
  EXPECT_EQ(load_field_value("subject.label", std::string(63, 'a') + "*")->get<std::string>(),
            std::string(63, 'a') + "s");
  // A double given directly stays a float, just as the integer 70 above is dumped as 70.0.
  EXPECT_TRUE(load_field_value("session.weight", 70.0)->is_number_float());
}

// Each disallowed character becomes one "_", and "*" becomes "star". A multi-byte character or an
// invalid byte also counts as one character: "ü" gives one "_", the two characters of "日本" give
// two. Trailing dots are stripped after the 255-character cut: 254 letters plus ".b" is cut to 254
// letters plus ".", and that dot then goes.
TEST(FieldRules, SanitizeLabel) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case kCases[] = {
      {"a*b/c", "astarb_c"},
      {"Müller", "M_ller"},
      {"日本", "__"},
      {"tab\there\x7f", "tab_here_"},
      {std::string("nul\0x", 5), "nul_x"},
      {R"(a\b|c?d<e>f:g)", "a_b_c_d_e_f_g"},
      {"keep -_.,;()[]{}'\"!@#$%^&+=~` spaces", "keep -_.,;()[]{}'\"!@#$%^&+=~` spaces"},
      {"Brain...", "Brain"},
      {"a.b.", "a.b"},
      {"...", ""},
      {"\xFF\xFE", "__"},
      {std::string(254, 'a') + "*", std::string(254, 'a') + "s"},
      {std::string(254, 'a') + ".b", std::string(254, 'a')},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : kCases) EXPECT_EQ(sanitize_label(c.text), c.expected) << c.text;
}

// Separators and offsets are optional in ISO form, and offsets are applied. The compact form keeps
// neither fraction nor offset, as "20200131140509.123456+0100" gives 14:05:09.000. A compact text
// that fails the full step falls back to its first eight digits as a date. So "2020013114" and
// "20200131 trailing" give midnight, while an ISO time with a fraction but no offset is refused.
TEST(FieldRules, ParseTimestamp) {
  struct Case {
    std::string text;
    const char* utc;  // nullptr: none
  };
  const Case kCases[] = {
      {"2020-01-31T14:05:09-05:00", "2020-01-31T19:05:09.000000000"},
      {"2020-01-31T14:05:09.5+01:00", "2020-01-31T13:05:09.500000000"},
      {"2020-01-31 14:05:09+01:00", "2020-01-31T13:05:09.000000000"},
      {"2020-01-31T14:05:09", "2020-01-31T14:05:09.000000000"},
      {"2020-01-31 14:05:09", "2020-01-31T14:05:09.000000000"},
      {"20200131140509", "2020-01-31T14:05:09.000000000"},
      {"20200131140509.123456+0100", "2020-01-31T14:05:09.000000000"},
      {"2020013114", "2020-01-31T00:00:00.000000000"},
      {"20200131", "2020-01-31T00:00:00.000000000"},
      {"20200131 trailing", "2020-01-31T00:00:00.000000000"},
      {"2020-01-31T14:05:09.5", nullptr},
      {"2020-01-31", nullptr},
      {"2020013", nullptr},
      {"20201331", nullptr},
      {"garbage", nullptr},
      // A cut inside a multi-byte character fails that step.
      {"2020013\xC3\xA9", nullptr},
      {"2020013114050\xC3\xA9", "2020-01-31T00:00:00.000000000"},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    auto v = parse_timestamp(c.text);
    if (!c.utc) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      // Nine fraction digits check the kept precision too, such as .500000000 from ".5".
      EXPECT_EQ(*util::format(*v, "%Y-%m-%dT%H:%M:%S%.9f"), c.utc) << c.text;
    }
  }
}

// An accepted timestamp is stored in UTC and adds a "UTC" zone at its own level only, so the
// acquisition level stays without one.
TEST(MetaData, TimestampsAddTheirTimezone) {
  MetaData md;
  md.set("session.timestamp", "2020-01-31T14:05:09-05:00");
  EXPECT_EQ(md.get("session.timestamp"), JsonValue("2020-01-31T19:05:09.000Z"));
  EXPECT_EQ(md.get("session.timezone"), JsonValue("UTC"));
  EXPECT_FALSE(md.get("acquisition.timezone"));

  // A timestamp without an offset leaves a zone set beforehand unchanged.
  MetaData other;
  other.set("acquisition.timezone", "Europe/Paris");
  other.set("acquisition.timestamp", "20200131");
  EXPECT_EQ(other.get("acquisition.timezone"), JsonValue("Europe/Paris"));
  // A refused timestamp names no zone.
  other.set("session.timestamp", "garbage");
  EXPECT_FALSE(other.get("session.timezone"));
  EXPECT_FALSE(other.get("session.timestamp"));
}

// setdefault returns true only when it stores a value. The stored value is the normalised one, so
// "F" becomes "female".
TEST(MetaData, SetAndSetdefault) {
  MetaData md;
  EXPECT_TRUE(md.setdefault("subject.sex", "F"));
  EXPECT_FALSE(md.setdefault("subject.sex", "M"));
  EXPECT_EQ(md.get("subject.sex"), JsonValue("female"));
  md.set("subject.sex", "M");
  EXPECT_EQ(md.get("subject.sex"), JsonValue("male"));
  // A refused value keeps what is there.
  md.set("subject.sex", "U");
  md.set("subject.sex", nullptr);
  md.set("subject.sex", "");
  EXPECT_EQ(md.get("subject.sex"), JsonValue("male"));
  // Refused: not present afterwards, so false.
  EXPECT_FALSE(md.setdefault("file.size", "1.5"));
  EXPECT_FALSE(md.get("file.size"));
  EXPECT_TRUE(md.setdefault("file.size", "1024"));
  EXPECT_EQ(md.get("file.size"), JsonValue(1024));
  // A timestamp's zone counts as present for setdefault.
  EXPECT_TRUE(md.setdefault("session.timestamp", "20200131"));
  EXPECT_FALSE(md.setdefault("session.timezone", "CET"));
}

// "@uploader" and "uploader" are distinct entries, and only the plain one appears in
// to_string_map; setdefault on an "@" key already present returns false.
TEST(MetaData, AttributesAreKeptApart) {
  MetaData md;
  md.set("@uploader", JsonValue::parse(R"({"id": 7})"));
  md.set("uploader", "x");
  EXPECT_EQ(md.get("@uploader"), JsonValue::parse(R"({"id": 7})"));
  EXPECT_EQ(md.get("uploader"), JsonValue("x"));
  EXPECT_FALSE(md.setdefault("@uploader", 1));
  EXPECT_TRUE(md.setdefault("@other", 1));
  EXPECT_EQ(sorted_text(md.to_string_map()), canonical(R"({"uploader": "x"})"));
}

// Text comes out unquoted, and booleans and numbers as their JSON text, with 2^64−1 exact. Weight
// becomes "70.0". Arrays and objects come out as compact JSON with sorted keys, and an invalid
// UTF-8 byte inside one becomes U+FFFD.
TEST(MetaData, ToStringMapRendersEachKind) {
  MetaData md;
  md.set("a.text", "x y");
  md.set("a.true", true);
  md.set("a.int", -12);
  md.set("a.big", std::uint64_t{18446744073709551615u});
  md.set("session.weight", "70");
  md.set("a.double", 0.1);
  md.set("session.tags", "a, b,,c");
  md.set("subject.info.extra", R"({"b": [1, 2.5], "a": "é"})");
  md.set("subject.info.null", "null");
  md.set("a.bad_utf8", JsonValue::array({std::string("\xFF")}));
  EXPECT_EQ(sorted_text(md.to_string_map()),
            canonical(R"({"a.text": "x y", "a.true": "true", "a.int": "-12", "a.big": "18446744073709551615",
                          "session.weight": "70.0", "a.double": "0.1", "session.tags": "[\"a\",\"b\",\"c\"]",
                          "subject.info.extra": "{\"a\":\"é\",\"b\":[1,2.5]}", "subject.info.null": "null",
                          "a.bad_utf8": "[\"\uFFFD\"]"})"));
}

TEST(MetaData, ThroughTheContainerAsAContextWould) {
  // A header as get_kiv_meta sees it, then every key through setdefault.
  class Header final : public FieldAccess {
   public:
    // Answers from a fixed JSON object and returns nullopt for any name it lacks, as a header
    // without that element would.
    std::optional<JsonValue> get_field(std::string_view key) const override {
      static const JsonValue kHeader = JsonValue::parse(R"({
          "PatientID": "P/1*", "PatientName": "DOE^JANE", "PatientSex": "F", "PatientWeight": 70,
          "PatientAge": "045Y", "StudyDate": "20200131", "StudyTime": "140509",
          "TimezoneOffsetFromUTC": "-0500", "StudyInstanceUID": "1.2.3", "SeriesNumber": 3,
          "SeriesDescription": "T1 AX", "SeriesInstanceUID": "1.2.3.4", "OperatorsName": "TECH^ANN"})");
      auto it = kHeader.find(std::string(key));
      if (it == kHeader.end()) return std::nullopt;
      return *it;
    }
  };
  // In the expected map, "045Y" yields 1,420,092,000, which equals 45 × 365.25 × 86,400 seconds.
  // Study time 14:05:09 with offset −0500 becomes 19:05:09Z at both levels. "TECH^ANN" becomes
  // "ANN TECH", and SeriesNumber with SeriesDescription forms "3 - T1 AX".
  auto meta = get_kiv_meta(Header());
  ASSERT_TRUE(meta);
  MetaData md;
  // setdefault keeps the first value for each key and silently drops refused ones, as a context
  // applying header metadata would.
  for (const auto& [key, value] : *meta) md.setdefault(key, value);
  EXPECT_EQ(sorted_text(md.to_string_map()),
            canonical(R"({"subject.label": "P_1star", "subject.firstname": "JANE", "subject.lastname": "DOE",
                          "subject.sex": "female", "session.uid": "1.2.3", "session.label": "2020-01-31T14-05-09",
                          "session.age": "1420092000", "session.weight": "70.0", "session.operator": "ANN TECH",
                          "session.timestamp": "2020-01-31T19:05:09.000Z", "session.timezone": "UTC",
                          "acquisition.uid": "1.2.3.4", "acquisition.label": "3 - T1 AX",
                          "acquisition.timestamp": "2020-01-31T19:05:09.000Z", "acquisition.timezone": "UTC"})"));
}

}  // namespace
}  // namespace kiv::meta
