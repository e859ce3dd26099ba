#include "kiv/deid/date_shift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/header/element_value.hpp"
#include "kiv/util/strftime.hpp"

namespace kiv::deid {
namespace {

using dicom::Tag;
using dicom::VR;
using util::DateTime;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

DateTime dt(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
            std::int64_t s = 0) {
  return *DateTime::from_ymd_hms(y, mo, d, h, mi, s);
}

std::string show(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

std::string show(const Result<DateTime>& r) {
  return r ? *util::format(*r, "%Y-%m-%dT%H:%M:%S%.f") : "error: " + r.error();
}

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// Shift only: no jitter, no bounds.
Result<std::string> shift(std::string_view vr, std::string_view text, const char* format, double days) {
  return increment_date(vr, text, opt(format), days, false, "days", 10, std::nullopt, std::nullopt);
}

TEST(DateShift, ReadsShiftsAndWritesByVrAndFormat) {
  struct Case {
    std::string_view vr, text;
    const char* format;
    double days;
    std::string_view expected;
  };
  static const Case kCases[] = {
      {"DA", "20240115", nullptr, -30, "20231216"},
      {"DA", "20240229", nullptr, 365, "20250228"},
      {"DA", "", nullptr, 5, ""},
      {"DA", "20240115", nullptr, 0.999, "20240115"},
      {"DT", "20240115120000", nullptr, 1.5, "20240117000000.000000"},
      {"DT", "20240115120000", nullptr, -0.25, "20240115060000.000000"},
      {"DT", "20240115120000.123456", nullptr, 1, "20240116120000.123456"},
      {"DT", "20240115120000.5", nullptr, 0, "20240115120000.500000"},
      {"DT", "20240115120000+0100", nullptr, 1, "20240116120000.000000+0100"},
      {"DT", "20240115235959.25-0500", nullptr, 0.5, "20240116115959.250000-0500"},
      {"DT", "20240115", nullptr, 1,
       "error: Unable to parse date field with format %Y%m%d%H%M%S.%f: input contains invalid characters"},
      {"DT", "20240115", "%Y%m%d", 1, "20240116000000.000000"},
      {"DA", "2024-01-15", "%Y-%m-%d", 1, "20240116"},
      {"LO", "2024-01-15", "%Y-%m-%d", 1, "2024-01-16"},
      {"LO", "20240115", nullptr, 1, "20240116"},
      {"LO", "15 Jan 2024 08:30", "%d %b %Y %H:%M", -1, "14 Jan 2024 08:30"},
      {"DA", "2024011X", nullptr, 1, "error: Unable to parse date field with format %Y%m%d: trailing input"},
      {"DA", "20240230", nullptr, 1, "error: Unable to parse date field with format %Y%m%d: input is out of range"},
      {"DA", "99991231", nullptr, 1, "+100000101"},
      {"LO", "1700000000", "timestamp", 1, "1700086400"},
      {"LO", "1700000000.5", "timestamp", 0, "1700000000.5"},
      {"LO", "-1.5", "timestamp", 0, "-1"},
      {"DA", "86400", "timestamp", 1.5, "19700103"},
      {"DT", "86400", "timestamp", 0, "19700102000000.000000"},
      {"LO", "12ab", "timestamp", 0, "error: Unable to parse timestamp: invalid float literal"},
      {"LO", "1e18", "timestamp", 0, "error: Invalid timestamp: 1000000000000000000"},
      {"LO", "nan", "timestamp", 0, "error: Invalid timestamp: NaN"},
      {"DA", "20240115", nullptr, 1e12, "error: Shifting 20240115 by 1000000000000 days leaves the calendar"},
      {"DA", "20240115", nullptr, -1e8, "error: Shifting 20240115 by -100000000 days leaves the calendar"},
      {"DA", "20240115", nullptr, kNaN, "error: Cannot shift 20240115 by NaN days"},
      {"DA", "20240115", nullptr, -kInf, "error: Cannot shift 20240115 by -inf days"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(show(shift(c.vr, c.text, c.format, c.days)), c.expected)
        << c.vr << " " << c.text << " " << (c.format ? c.format : "-") << " " << c.days;
}

TEST(DateShift, BoundsHoldTheShiftedValue) {
  struct Case {
    std::string_view vr, text;
    double days;
    const char *min, *max;
    std::string_view expected;
  };
  static const Case kCases[] = {
      {"DA", "20210615", 0, nullptr, "20200101", "20200101"},
      {"DT", "20210615101010", 0, nullptr, "20200101", "20200101000000.000000"},
      {"DT", "20210615101010+0200", 0, nullptr, "20200101", "20200101000000.000000+0200"},
      {"DA", "20190615", 0, "20200101", nullptr, "20200101"},
      {"DA", "20191231", 1, "20200101", "20200101", "20200101"},
      {"DA", "20190615", 0, "20210101", "20200101", "20200101"},
      {"DA", "20200615", 0, "20200101", "20210101", "20200615"},
      {"LO", "1600000000", 0, nullptr, "20200101", "1577836800"},
  };
  for (const Case& c : kCases) {
    std::optional<DateTime> min, max;
    if (c.min) min = *parse_datetime_minmax(c.min);
    if (c.max) max = *parse_datetime_minmax(c.max);
    const auto out = increment_date(c.vr, c.text, c.vr == "LO" ? opt("timestamp") : std::nullopt, c.days,
                                    false, "days", 10, min, max);
    EXPECT_EQ(show(out), c.expected) << c.vr << " " << c.text << " " << (c.min ? c.min : "-") << " "
                                     << (c.max ? c.max : "-");
  }
}

TEST(DateShift, BoundTextsAbsoluteOrRelativeToNow) {
  const auto unparsable = [](std::string_view text) {
    return "error: datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. Value " +
           std::string(text) + " is unable to be parsed.";
  };
  struct Case {
    DateTime now;
    std::string_view text;
    std::string expected;
  };
  const DateTime leap = dt(2024, 2, 29, 10, 20, 30);
  const Case cases[] = {
      {leap, "20200101", "2020-01-01T00:00:00"},
      {leap, "+2weeks", "2024-03-14T10:20:30"},
      {leap, "-1days", "2024-02-28T10:20:30"},
      {leap, "+3hours", "2024-02-29T13:20:30"},
      {leap, "-90minutes", "2024-02-29T08:50:30"},
      {leap, "+45seconds", "2024-02-29T10:21:15"},
      {leap, "-0days", "2024-02-29T10:20:30"},
      {leap, "+4years", "2028-02-29T10:20:30"},
      {leap, "-5years", "error: Invalid year calculation"},
      {leap, "+1years", "error: Invalid year calculation"},
      // Back by the span forward: 2024-03-01 to 2029-03-01 is 1826 days.
      {dt(2024, 3, 1), "-5years", "2019-03-02T00:00:00"},
      {dt(2023, 6, 1, 12), "-1years", "2022-05-31T12:00:00"},  // 2024 has 366 days
      {leap, "+300000years", "error: +300000years from now leaves the calendar"},
      {leap, "-300000years", "error: -300000years from now leaves the calendar"},
      {leap, "+9223372036854775807seconds", "error: +9223372036854775807seconds from now leaves the calendar"},
      {leap, "-9223372036854775807weeks", "error: -9223372036854775807weeks from now leaves the calendar"},
      {leap, "+99999999999999999999days", "error: Invalid amount: number too large to fit in target type"},
      {leap, "+\u0663days", "error: Invalid amount: invalid digit found in string"},
      {leap, "yesterday", unparsable("yesterday")},
      {leap, "20200230", unparsable("20200230")},
      {leap, "+2Weeks", unparsable("+2Weeks")},
      {leap, " +2weeks", unparsable(" +2weeks")},
      {leap, "+2weeks\n", unparsable("+2weeks\n")},
      {leap, "2weeks", unparsable("2weeks")},
      {leap, "", unparsable("")},
  };
  for (const Case& c : cases) EXPECT_EQ(show(parse_datetime_minmax(c.text, c.now)), c.expected) << c.text;
}

TEST(DateShift, RelativeBoundsReadTheClock) {
  const DateTime before = util::now_utc();
  const auto bound = parse_datetime_minmax("+2weeks");
  const DateTime after = util::now_utc();
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_GE(*bound, *before.add_seconds(14 * util::kSecondsPerDay));
  EXPECT_LE(*bound, *after.add_seconds(14 * util::kSecondsPerDay));
}

TEST(DateShift, JitterMovesByWholeUnitsWithinTheRangeNeverZero) {
  struct Case {
    std::string_view unit;
    std::int64_t seconds;
    double range;
  };
  static const Case kCases[] = {
      {"weeks", 604800, 2}, {"days", 86400, 10}, {"hours", 3600, 3.9}, {"minutes", 60, 1}, {"seconds", 1, 5},
  };
  const DateTime start = dt(2024, 1, 15, 12);
  for (const Case& c : kCases) {
    bool below = false, above = false;
    for (int i = 0; i < 200; ++i) {
      const auto out = increment_date("DT", "20240115120000", std::nullopt, 0, true, c.unit, c.range,
                                      std::nullopt, std::nullopt);
      ASSERT_TRUE(out) << c.unit << ": " << out.error();
      const auto moved = util::parse_datetime(*out, "%Y%m%d%H%M%S%.f");
      ASSERT_TRUE(moved) << *out;
      const std::int64_t seconds = moved->since(start).seconds;
      ASSERT_EQ(seconds % c.seconds, 0) << c.unit << " " << *out;
      const std::int64_t units = seconds / c.seconds;
      ASSERT_NE(units, 0) << c.unit;
      ASSERT_LE(std::abs(units), static_cast<std::int64_t>(c.range)) << c.unit << " " << *out;
      below = below || units < 0;
      above = above || units > 0;
    }
    EXPECT_TRUE(below && above) << c.unit;
  }
}

TEST(DateShift, JitterThatCannotBeDrawnOrLeavesTheCalendarFails) {
  struct Case {
    std::string_view unit;
    double range;
    std::string_view expected;
  };
  static const Case kCases[] = {
      {"days", 0, "jitter_range cannot be 0"},
      {"days", 0.5, "jitter_range 0.5 leaves no whole offset other than 0"},
      {"days", -3, "jitter_range cannot be negative: -3"},
      {"days", kNaN, "jitter_range NaN leaves no whole offset other than 0"},
      {"fortnights", 10, "Unknown jitter unit: fortnights"},
  };
  for (const Case& c : kCases) {
    const auto out = increment_date("DA", "20240115", std::nullopt, 0, true, c.unit, c.range, std::nullopt,
                                    std::nullopt);
    EXPECT_EQ(show(out), "error: " + std::string(c.expected)) << c.unit << " " << c.range;
  }
  // The offset is drawn, so only its frame is fixed.
  const auto far = increment_date("DA", "20240115", std::nullopt, 0, true, "weeks", 1e300, std::nullopt,
                                  std::nullopt);
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().starts_with("Jittering 20240115 by ")) << far.error();
  EXPECT_TRUE(far.error().ends_with(" weeks leaves the calendar")) << far.error();
}

TEST(DateShift, ShiftingForthAndBackGivesTheSameDate) {
  std::mt19937_64 random(20240115);
  std::uniform_int_distribution<std::int64_t> day(util::Date::from_ymd(1, 1, 1)->days(),
                                                  util::Date::from_ymd(9999, 12, 31)->days());
  std::uniform_int_distribution<std::int64_t> days(-2'000'000, 2'000'000);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = *util::format(DateTime(*util::Date::from_days(day(random)), {}), "%Y%m%d");
    const auto n = static_cast<double>(days(random));
    const auto there = shift("DA", text, nullptr, n);
    ASSERT_TRUE(there) << text << " " << n << ": " << there.error();
    // Beyond year 9999 the date no longer reads as %Y%m%d.
    if (there->starts_with('+') || there->starts_with('-')) continue;
    EXPECT_EQ(show(shift("DA", *there, nullptr, -n)), text) << text << " " << n;
  }
}

TEST(DateShift, AnyTextShiftOrRangeReturns) {
  std::mt19937_64 random(7);
  std::vector<std::string> texts = {std::string(10000, '2'), std::string(10000, '9'),
                                    "+" + std::string(9999, '9'), "-" + std::string(9999, '0'),
                                    std::string(10000, '.'), "20240115" + std::string(9992, '0'),
                                    "1e308", "-1e308", "9223372036854775807", "-9223372036854775808.9"};
  for (int i = 0; i < 300; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    texts.push_back(std::move(bytes));
  }
  static const double kShifts[] = {0, 1e300, -1e300, kNaN, kInf, 1e9, -1e9, 1e-300, -1e-300};
  static const char* const kFormats[] = {nullptr, "timestamp", "%s", "%Y-%m-%d %H:%M:%S%.f", "%j%Y", "%"};
  static const std::string_view kVrs[] = {"DA", "DT", "TM", "LO"};
  std::size_t done = 0;
  for (const std::string& text : texts)
    for (double days : kShifts)
      for (const char* format : kFormats)
        for (std::string_view vr : kVrs) {
          const auto out = increment_date(vr, text, opt(format), days, days == 0, "weeks", days == 0 ? 1e300 : 3,
                                          dt(1, 1, 1), dt(9999, 12, 31));
          done += out ? out->size() : out.error().size();
        }
  EXPECT_GT(done, 0u);
}

// A data set holding `values` under `tag` as `vr`; none: no element at all.
dicom::DataSet with(Tag tag, VR vr, const std::optional<std::vector<std::string>>& values) {
  dicom::DataSet ds;
  if (values) {
    EXPECT_TRUE(put_value(ds, tag, vr, *values));
  }
  return ds;
}

std::string text_of(const dicom::DataSet& ds, Tag tag) {
  const auto value = header::get_dcm_value(ds, tag);
  return value ? value->to_text() : "<" + value.error() + ">";
}

TEST(DateShift, EntrySettingsOverTheSectionsOverDefaults) {
  constexpr Tag kStudyDate{0x0008, 0x0020};
  constexpr Tag kAcquisitionDateTime{0x0008, 0x002A};
  constexpr Tag kOtherPatientIds{0x0010, 0x1000};
  using Values = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Tag tag;
    VR vr;
    Values values;
    std::string_view action;
    DateShiftOptions entry;
    const char* entry_format;
    DicomSectionV1 section;
    std::string expected;  // the element's text afterwards, or "error: ..."
  };
  DicomSectionV1 minus30;
  minus30.date_increment = -30;
  DicomSectionV1 formats;
  formats.date_increment = 1;
  formats.date_format = "%Y-%m-%d";
  formats.datetime_format = "%Y-%m-%dT%H:%M";
  DicomSectionV1 capped;
  capped.date_increment = 400;
  capped.datetime_max = "20200101";
  DicomSectionV1 bad_min;
  bad_min.datetime_min = "yesterday";
  DicomSectionV1 bad_max;
  bad_max.datetime_max = "+1fortnights";
  DicomSectionV1 zero_range;
  zero_range.jitter_range = 0;
  DateShiftOptions plus1, plus2, until2021, jitter;
  plus1.date_increment_override = 1;
  plus2.date_increment_override = 2;
  until2021.datetime_max = "20210101";
  jitter.jitter_date = true;
  const Case cases[] = {
      {"section shift", kStudyDate, VR::DA, Values({"20240115"}), "increment-date", {}, nullptr, minus30,
       "20231216"},
      {"no settings at all", kStudyDate, VR::DA, Values({"20240115"}), "increment-date", {}, nullptr, {},
       "20240115"},
      {"entry override", kStudyDate, VR::DA, Values({"20240115"}), "increment-date",
       plus2, nullptr, minus30, "20240117"},
      {"section date-format", kStudyDate, VR::DA, Values({"2024-01-15"}), "increment-date", {}, nullptr, formats,
       "20240116"},
      {"entry format first", kStudyDate, VR::DA, Values({"15.01.2024"}), "increment-date", {}, "%d.%m.%Y",
       formats, "20240116"},
      {"section datetime-format", kAcquisitionDateTime, VR::DT, Values({"2024-01-15T08:30"}),
       "increment-datetime", {}, nullptr, formats, "20240116083000.000000"},
      {"text element keeps its format", kOtherPatientIds, VR::LO, Values({"2024-01-15"}), "increment-date", {},
       nullptr, formats, "2024-01-16"},
      {"several values", kStudyDate, VR::DA, Values({"20240115", "20231231"}), "increment-date", {}, nullptr,
       minus30, "[20231216, 20231201]"},
      {"upper bound", kStudyDate, VR::DA, Values({"20200615"}), "increment-date", {}, nullptr, capped,
       "20200101"},
      {"entry bound first", kStudyDate, VR::DA, Values({"20200615"}), "increment-date",
       until2021, nullptr, capped, "20210101"},
      {"unreadable value", kStudyDate, VR::DA, Values({"2024011X"}), "increment-date", {}, nullptr, minus30,
       "error: Failed to apply increment-date action: (0008,0020): Unable to parse date field with format "
       "%Y%m%d: trailing input"},
      {"result no DA", kStudyDate, VR::DA, Values({"99991231"}), "increment-date",
       plus1, nullptr, {},
       "error: Failed to apply increment-date action: (0008,0020): +100000101 cannot be parsed as DA"},
      {"bad lower bound", kStudyDate, VR::DA, Values({"20240115"}), "increment-date", {}, nullptr, bad_min,
       "error: Failed to parse datetime-min: datetime-min/datetime-max must be in either yyyymmdd or "
       "[+-]<amount><unit> format. Value yesterday is unable to be parsed."},
      {"bad bound, absent element", kStudyDate, VR::DA, std::nullopt, "increment-datetime", {}, nullptr, bad_max,
       "error: Failed to parse datetime-max: datetime-min/datetime-max must be in either yyyymmdd or "
       "[+-]<amount><unit> format. Value +1fortnights is unable to be parsed."},
      {"absent element", kStudyDate, VR::DA, std::nullopt, "increment-date", {}, nullptr, minus30,
       "<Missing element: no such data element (0008,0020)>"},
      {"empty element", kStudyDate, VR::DA, Values(std::in_place), "increment-date", {}, nullptr, minus30, ""},
      {"jitter range 0", kStudyDate, VR::DA, Values({"20240115"}), "increment-date", jitter,
       nullptr, zero_range,
       "error: Failed to apply increment-date action: (0008,0020): jitter_range cannot be 0"},
      {"range unused without jitter", kStudyDate, VR::DA, Values({"20240115"}), "increment-date", {}, nullptr,
       zero_range, "20240115"},
  };
  for (const Case& c : cases) {
    dicom::DataSet ds = with(c.tag, c.vr, c.values);
    const auto done = apply_date_like_increment(ds, c.tag, c.action, c.entry, opt(c.entry_format), c.section);
    EXPECT_EQ(done ? text_of(ds, c.tag) : "error: " + done.error(), c.expected) << c.name;
  }
}

TEST(DateShift, JitterFromTheEntryMovesTheElement) {
  constexpr Tag kStudyDate{0x0008, 0x0020};
  DicomSectionV1 section;
  section.jitter_date = true;
  section.jitter_unit = JitterUnit::Weeks;
  section.jitter_range = 1;
  dicom::DataSet ds = with(kStudyDate, VR::DA, std::vector<std::string>{"20240115"});
  ASSERT_TRUE(apply_date_like_increment(ds, kStudyDate, "increment-date", {}, std::nullopt, section));
  const std::string moved = text_of(ds, kStudyDate);
  EXPECT_TRUE(moved == "20240108" || moved == "20240122") << moved;
}

}  // namespace
}  // namespace kiv::deid
