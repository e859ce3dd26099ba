#include "kiv/util/datetime.hpp"
#include "kiv/util/strftime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv::util {
namespace {

DateTime dt(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
            std::int64_t s = 0, std::int64_t ns = 0) {
  auto v = DateTime::from_ymd_hms(y, mo, d, h, mi, s, ns);
  EXPECT_TRUE(v.has_value()) << y << "-" << mo << "-" << d;
  return v.value_or(DateTime());
}

FixedOffset off(std::int64_t seconds) { return *FixedOffset::east(seconds); }

// A parse result written back in one fixed form, or "error: <message>".
std::string show(const Result<DateTime>& r) {
  if (!r) return "error: " + r.error();
  return *format(*r, "%Y-%m-%dT%H:%M:%S%.9f");
}

TEST(Calendar, DaysRoundTripAcrossTheWholeRange) {
  struct Case {
    std::int64_t y, m, d, days;
    unsigned weekday, ordinal;
  };
  static const Case kCases[] = {
      {1970, 1, 1, 0, 3, 1},          {1969, 12, 31, -1, 2, 365},     {2000, 2, 29, 11016, 1, 60},
      {2020, 12, 31, 18627, 3, 366},  {1900, 3, 1, -25508, 3, 60},    {1, 1, 1, -719162, 0, 1},
      {0, 12, 31, -719163, 6, 366},   {-1, 1, 1, -719893, 4, 1},
      {kMaxYear, 12, 31, 95026601, 1, 365}, {kMinYear, 1, 1, -96465658, 1, 1},
  };
  for (const Case& c : kCases) {
    auto date = Date::from_ymd(c.y, c.m, c.d);
    ASSERT_TRUE(date) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(date->days(), c.days) << c.y;
    EXPECT_EQ(date->weekday(), c.weekday) << c.y;
    EXPECT_EQ(date->ordinal(), c.ordinal) << c.y;
    EXPECT_EQ(Date::from_days(c.days), date) << c.days;
    EXPECT_EQ(Date::from_yo(c.y, c.ordinal), date) << c.y;
  }
}

TEST(Calendar, RejectsDaysOutsideTheCalendar) {
  EXPECT_FALSE(Date::from_ymd(2019, 2, 29));
  EXPECT_FALSE(Date::from_ymd(1900, 2, 29));
  EXPECT_TRUE(Date::from_ymd(2000, 2, 29));
  EXPECT_FALSE(Date::from_ymd(2020, 4, 31));
  EXPECT_FALSE(Date::from_ymd(2020, 13, 1));
  EXPECT_FALSE(Date::from_ymd(2020, 0, 1));
  EXPECT_FALSE(Date::from_ymd(kMaxYear + 1, 1, 1));
  EXPECT_FALSE(Date::from_yo(2019, 366));
  EXPECT_FALSE(Date::from_days(Date::from_ymd(kMaxYear, 12, 31)->days() + 1));
  EXPECT_FALSE(Date::from_ymd(kMaxYear, 12, 31)->add_days(1));
  EXPECT_FALSE(Time::from_hms(24, 0, 0));
  EXPECT_FALSE(Time::from_hms(23, 59, 60));
  EXPECT_FALSE(Time::from_hms(0, 0, 0, kNanosPerSecond));
}

TEST(Calendar, ArithmeticAndDifferences) {
  EXPECT_EQ(dt(2020, 2, 28, 23, 0).add_seconds(3600), dt(2020, 2, 29));
  EXPECT_EQ(dt(2020, 1, 1).add_seconds(-1), dt(2019, 12, 31, 23, 59, 59));
  EXPECT_EQ(dt(2020, 1, 1, 0, 0, 0, 900'000'000).add(Duration{1, 200'000'000}),
            dt(2020, 1, 1, 0, 0, 2, 100'000'000));
  EXPECT_EQ(DateTime::from_timestamp(-1, 500), dt(1969, 12, 31, 23, 59, 59, 500));
  EXPECT_EQ(dt(1969, 12, 31, 23, 59, 59).timestamp(), -1);
  EXPECT_FALSE(dt(kMaxYear, 12, 31, 23, 59, 59).add_seconds(1));
  EXPECT_FALSE(dt(2020, 1, 1).add_seconds(INT64_MAX));
  // Whole seconds plus a non-negative fraction, whichever way round.
  EXPECT_EQ(dt(2020, 1, 1, 0, 0, 1).since(dt(2020, 1, 1, 0, 0, 0, 250'000'000)), (Duration{0, 750'000'000}));
  EXPECT_EQ(dt(2020, 1, 1).since(dt(2020, 1, 1, 0, 0, 1, 250'000'000)), (Duration{-2, 750'000'000}));
  EXPECT_EQ(dt(2020, 1, 1, 12).since(dt(1980, 1, 1)), (Duration{1262347200, 0}));
}

TEST(Offsets, RangeAndText) {
  EXPECT_FALSE(FixedOffset::east(86400));
  EXPECT_FALSE(FixedOffset::east(-86400));
  EXPECT_EQ(off(86399).to_text(), "+23:59:59");
  EXPECT_EQ(off(-5 * 3600).to_text(), "-05:00");
  EXPECT_EQ(off(5 * 3600 + 1800).to_text(false), "+0530");
  EXPECT_EQ(FixedOffset::utc().to_text(), "+00:00");
}

TEST(Offsets, LocalAndUtcViews) {
  auto v = OffsetDateTime::from_local(dt(2020, 1, 31, 22, 30), off(-5 * 3600));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->utc(), dt(2020, 2, 1, 3, 30));
  EXPECT_EQ(v->local(), dt(2020, 1, 31, 22, 30));
  EXPECT_EQ(OffsetDateTime::from_utc(v->utc(), off(3600))->local(), dt(2020, 2, 1, 4, 30));
  EXPECT_FALSE(OffsetDateTime::from_local(dt(kMinYear, 1, 1), off(60)));
}

TEST(Rfc3339, RendersFractionsByPrecisionAndNeverZ) {
  struct Case {
    DateTime local;
    std::int64_t offset;
    const char* text;
  };
  const Case kCases[] = {
      {dt(2020, 1, 31, 14, 5, 9), -5 * 3600, "2020-01-31T14:05:09-05:00"},
      {dt(2020, 1, 31, 14, 5, 9), 0, "2020-01-31T14:05:09+00:00"},
      {dt(2020, 1, 31, 14, 5, 9, 500'000'000), 0, "2020-01-31T14:05:09.500+00:00"},
      {dt(2020, 1, 31, 14, 5, 9, 123'456'000), 3600, "2020-01-31T14:05:09.123456+01:00"},
      {dt(2020, 1, 31, 14, 5, 9, 1), 0, "2020-01-31T14:05:09.000000001+00:00"},
      {dt(2020, 1, 31, 14, 5, 9, 120'000'000), 5 * 3600 + 1800, "2020-01-31T14:05:09.120+05:30"},
      {dt(5, 3, 4), -60, "0005-03-04T00:00:00-00:01"},
      {dt(12345, 1, 1), 0, "+12345-01-01T00:00:00+00:00"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(OffsetDateTime::from_local(c.local, off(c.offset))->to_rfc3339(), c.text) << c.text;
}

TEST(Rfc3339, Parses) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
    std::int32_t offset;
  };
  static const Case kCases[] = {
      {"2020-01-31T14:05:09-05:00", "2020-01-31T19:05:09.000000000", -18000},
      {"2020-01-31t14:05:09z", "2020-01-31T14:05:09.000000000", 0},
      {"2020-01-31T14:05:09.5Z", "2020-01-31T14:05:09.500000000", 0},
      {"2020-01-31T14:05:09.1234567891234+01:00", "2020-01-31T13:05:09.123456789", 3600},
      {"2020-01-01T00:30:00+01:00", "2019-12-31T23:30:00.000000000", 3600},
      {"2020-01-31 14:05:09Z", nullptr, 0},
      {"2020-01-31T14:05:09", nullptr, 0},
      {"2020-01-31T14:05:09+0100", nullptr, 0},
      {"2020-01-31T14:05:09.Z", nullptr, 0},
      {"2020-02-30T14:05:09Z", nullptr, 0},
      {"2020-01-31T24:00:00Z", nullptr, 0},
      {"2020-01-31T14:05:60Z", nullptr, 0},
      {"2020-01-31T14:05:09+24:00", nullptr, 0},
      {"2020-01-31T14:05:09+01:60", nullptr, 0},
      {"2020-1-31T14:05:09Z", nullptr, 0},
      {"2020-01-31T14:05:09Z ", nullptr, 0},
  };
  for (const Case& c : kCases) {
    auto v = parse_rfc3339(c.text);
    if (!c.utc) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*format(v->utc(), "%Y-%m-%dT%H:%M:%S%.9f"), c.utc) << c.text;
    EXPECT_EQ(v->offset().seconds(), c.offset) << c.text;
  }
}

TEST(Strftime, Formats) {
  struct Case {
    const char* format;
    const char* text;
  };
  // Friday 2020-01-31 14:05:09.123456789 at +05:30.
  static const Case kCases[] = {
      {"%Y-%m-%dT%H-%M-%S", "2020-01-31T14-05-09"},
      {"%Y-%m-%dT%H:%M:%S%.3fZ", "2020-01-31T14:05:09.123Z"},
      {"%Y%m%d%H%M%S.%f", "20200131140509.123456"},
      {"%.f|%.3f|%.6f|%.9f|%3f|%6f|%9f", ".123456789|.123|.123456|.123456789|123|123456|123456789"},
      {"%C %y %j %u %w %a %A %b %B %h", "20 20 031 5 5 Fri Friday Jan January Jan"},
      {"%I %l %p %P %k %e", "02  2 PM pm 14 31"},
      {"%-m/%-d/%_m/%0e", "1/31/ 1/31"},
      {"%F %T %D %R", "2020-01-31 14:05:09 01/31/20 14:05"},
      {"%r|%v|%c", "02:05:09 PM|31-Jan-2020|Fri Jan 31 14:05:09 2020"},
      {"%z %:z %Z", "+0530 +05:30 +05:30"},
      {"%s", "1580459709"},
      {"100%% %n%t", "100% \n\t"},
      {"no directives", "no directives"},
  };
  const DateTime v = dt(2020, 1, 31, 14, 5, 9, 123'456'789);
  for (const Case& c : kCases) {
    auto r = format(v, c.format, off(5 * 3600 + 1800));
    ASSERT_TRUE(r) << c.format << ": " << r.error();
    EXPECT_EQ(*r, c.text) << c.format;
  }
}

TEST(Strftime, FormatsEdgesOfFieldsAndYears) {
  EXPECT_EQ(*format(dt(2020, 1, 1, 0, 0, 5), "%I %p %.f %f %.3f"), "12 AM  000000 .000");
  EXPECT_EQ(*format(dt(2020, 1, 1, 12), "%I %p"), "12 PM");
  EXPECT_EQ(*format(dt(2020, 1, 1, 0, 0, 0, 5'000'000), "%.f"), ".005");
  EXPECT_EQ(*format(dt(2020, 1, 1, 0, 0, 0, 5'000), "%.f"), ".000005");
  EXPECT_EQ(*format(dt(2020, 1, 1, 0, 0, 0, 999'999'999), "%.3f %f"), ".999 999999");
  EXPECT_EQ(*format(dt(7, 1, 1), "%Y %C %y"), "0007 00 07");
  EXPECT_EQ(*format(dt(-1, 1, 1), "%Y %C %y"), "-0001 -1 99");
  EXPECT_EQ(*format(dt(10000, 1, 1), "%Y"), "+10000");
  EXPECT_EQ(*format(dt(2020, 1, 5), "%a %u %w"), "Sun 7 0");
  EXPECT_EQ(*format(dt(1969, 12, 31, 23, 59, 59), "%s"), "-1");
  // %s is the UTC instant of local time at the offset.
  EXPECT_EQ(*format(dt(1970, 1, 1, 1), "%s", off(3600)), "0");
}

TEST(Strftime, FormatErrors) {
  static const char* const kBad[] = {"%", "%Q", "%-", "%.2f", "%4f", "%:", "%:y", "%.", "%Ez"};
  for (const char* f : kBad) {
    auto r = format(dt(2020, 1, 1), f);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error(), "bad or unsupported format string") << f;
  }
  // An offset directive needs an offset.
  EXPECT_EQ(format(dt(2020, 1, 1), "%z").error(), "bad or unsupported format string");
}

TEST(Strftime, ParsesDateTimes) {
  struct Case {
    const char* text;
    const char* format;
    const char* expected;
  };
  static const Case kCases[] = {
      {"20200131140509", "%Y%m%d%H%M%S", "2020-01-31T14:05:09.000000000"},
      {"20200131140509.123456", "%Y%m%d%H%M%S%.f", "2020-01-31T14:05:09.123456000"},
      {"20200131140509", "%Y%m%d%H%M%S%.f", "2020-01-31T14:05:09.000000000"},
      {"20200131140509.1234567891", "%Y%m%d%H%M%S%.f", "2020-01-31T14:05:09.123456789"},
      {"20200131140509.", "%Y%m%d%H%M%S%.f", "error: premature end of input"},
      {"20200131140509.x", "%Y%m%d%H%M%S%.f", "error: input contains invalid characters"},
      {"20200131140509.5", "%Y%m%d%H%M%S.%f", "2020-01-31T14:05:09.500000000"},
      {"20200131140509.123456", "%Y%m%d%H%M%S.%f", "2020-01-31T14:05:09.123456000"},
      {"20200131140509.1234567", "%Y%m%d%H%M%S.%f", "error: trailing input"},
      {"202001311405", "%Y%m%d%H%M", "2020-01-31T14:05:00.000000000"},
      // Fields read one up to their width of digits.
      {"2020011", "%Y%m%d%H%M", "error: premature end of input"},
      {"2020131", "%Y%m%d", "error: input is out of range"},
      {"2020-1-5 7:3:2", "%Y-%m-%d %H:%M:%S", "2020-01-05T07:03:02.000000000"},
      {"2020-01-31T14:05:09", "%Y-%m-%dT%H:%M:%S", "2020-01-31T14:05:09.000000000"},
      {"2020-01-31  14:05:09", "%Y-%m-%d %H:%M:%S", "2020-01-31T14:05:09.000000000"},
      {"2020-01-3114:05:09", "%Y-%m-%d %H:%M:%S", "2020-01-31T14:05:09.000000000"},
      {"2020-01-31 14:05:09 ", "%Y-%m-%d %H:%M:%S", "error: trailing input"},
      {"2020-01-31T14:05", "%Y-%m-%dT%H:%M:%S", "error: premature end of input"},
      {"2020/01/31", "%Y-%m-%d", "error: input contains invalid characters"},
      {"2020-02-30 00:00", "%Y-%m-%d %H:%M", "error: input is out of range"},
      {"2020-13-01 00:00", "%Y-%m-%d %H:%M", "error: input is out of range"},
      {"2020-01-01 24:00", "%Y-%m-%d %H:%M", "error: input is out of range"},
      {"2020-12-31 23:59:60", "%Y-%m-%d %H:%M:%S", "error: input is out of range"},
      // A date-time needs its hour and minute.
      {"2020013114", "%Y%m%d%H", "error: input is not enough for unique date and time"},
      {"20200131", "%Y%m%d", "error: input is not enough for unique date and time"},
      {"31 jan 2020 2:05 pm", "%d %b %Y %I:%M %p", "2020-01-31T14:05:00.000000000"},
      {"31 JANUARY 2020 12:05 AM", "%d %B %Y %I:%M %p", "2020-01-31T00:05:00.000000000"},
      {"Fri, 31 Jan 2020 14:05", "%a, %d %b %Y %H:%M", "2020-01-31T14:05:00.000000000"},
      {"Thu, 31 Jan 2020 14:05", "%a, %d %b %Y %H:%M", "error: no possible date and time matching input"},
      {"2020 031 14:05", "%Y %j %H:%M", "2020-01-31T14:05:00.000000000"},
      {"2020 031 14:05 01-31", "%Y %j %H:%M %m-%d", "2020-01-31T14:05:00.000000000"},
      {"2020 032 14:05 01-31", "%Y %j %H:%M %m-%d", "error: no possible date and time matching input"},
      {"05 01 31 14:05", "%y %m %d %H:%M", "2005-01-31T14:05:00.000000000"},
      {"70 01 31 14:05", "%y %m %d %H:%M", "1970-01-31T14:05:00.000000000"},
      {"19 05 01 31 14:05", "%C %y %m %d %H:%M", "1905-01-31T14:05:00.000000000"},
      {"1580459709", "%s", "2020-01-31T08:35:09.000000000"},
      {"-1", "%s", "1969-12-31T23:59:59.000000000"},
      {"+12345-01-01 00:00", "%Y-%m-%d %H:%M", "+12345-01-01T00:00:00.000000000"},
      {"-0044-03-15 12:00", "%Y-%m-%d %H:%M", "-0044-03-15T12:00:00.000000000"},
      {"2020-01-31 14:05 2020-02-01", "%Y-%m-%d %H:%M %Y-%m-%d", "error: no possible date and time matching input"},
      {"2020-01-31 14:05:09.123", "%Y-%m-%d %H:%M:%S%3f", "error: input contains invalid characters"},
      {"2020-01-31 14:05:09123", "%Y-%m-%d %H:%M:%S%3f", "2020-01-31T14:05:09.123000000"},
      {"2020-01-31 14:05 %", "%Y-%m-%d %H:%M %%", "2020-01-31T14:05:00.000000000"},
      {"", "%Y", "error: premature end of input"},
      {"x", "%Q", "error: bad or unsupported format string"},
  };
  for (const Case& c : kCases) EXPECT_EQ(show(parse_datetime(c.text, c.format)), c.expected) << c.text << " / " << c.format;
}

TEST(Strftime, PartialTimesTakeZeroWhenAllowed) {
  struct Case {
    const char* text;
    const char* format;
    const char* expected;
  };
  static const Case kCases[] = {
      {"20200131", "%Y%m%d", "2020-01-31T00:00:00.000000000"},
      {"2020013114", "%Y%m%d%H", "2020-01-31T14:00:00.000000000"},
      {"202001311", "%Y%m%d%H", "2020-01-31T01:00:00.000000000"},
      {"2020", "%Y", "error: input is not enough for unique date and time"},
  };
  for (const Case& c : kCases) {
    auto p = parse(c.text, c.format);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(show(p->to_datetime(TimeFields::Optional)), c.expected) << c.text;
  }
}

TEST(Strftime, ParsesDatesTimesAndOffsets) {
  EXPECT_EQ(parse_date("20240115", "%Y%m%d").value(), *Date::from_ymd(2024, 1, 15));
  EXPECT_EQ(parse_date("2024-01-15", "%Y%m%d").error(), "input contains invalid characters");
  EXPECT_EQ(parse_date("2024011X", "%Y%m%d").error(), "trailing input");
  EXPECT_EQ(parse_time("14:05", "%H:%M").value(), *Time::from_hms(14, 5, 0));
  EXPECT_EQ(parse_time("2 PM", "%I %p").error(), "input is not enough for unique date and time");
  EXPECT_EQ(parse_time("14", "%H").error(), "input is not enough for unique date and time");
  EXPECT_EQ(parse_time("14:05 AM", "%H:%M %p").error(), "no possible date and time matching input");

  auto v = parse_offset_datetime("2020-01-31 14:05:09 -0500", "%Y-%m-%d %H:%M:%S %z");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_rfc3339(), "2020-01-31T14:05:09-05:00");
  EXPECT_EQ(parse_offset_datetime("2020-01-31 14:05:09+05:30", "%Y-%m-%d %H:%M:%S%:z")->to_rfc3339(),
            "2020-01-31T14:05:09+05:30");
  EXPECT_EQ(parse_offset_datetime("2020-01-31 14:05:09", "%Y-%m-%d %H:%M:%S").error(),
            "input is not enough for unique date and time");
  EXPECT_EQ(parse("+0560", "%z").error(), "input is out of range");
  EXPECT_EQ(parse("+05", "%z").error(), "premature end of input");
  EXPECT_EQ(parse("EST", "%Z").error(), "bad or unsupported format string");
  // The quiet form for callers that try several formats.
  EXPECT_FALSE(try_parse("20200131140509.5", "%Y%m%d%H%M%S"));
  EXPECT_EQ(try_parse("20200131140509.5", "%Y%m%d%H%M%S%.f")->nanosecond, 500'000'000);
  EXPECT_FALSE(try_parse("2020", "%Q"));
}

TEST(Strftime, FormatAndParseRoundTrip) {
  static const char* const kFormats[] = {
      "%Y%m%d%H%M%S.%f", "%Y-%m-%dT%H:%M:%S%.9f%z", "%c%.f %:z", "%s%.f %z", "%Y %j %I:%M:%S %p%9f %z",
  };
  const DateTime values[] = {dt(2020, 1, 31, 14, 5, 9, 123'456'000), dt(1969, 12, 31, 23, 59, 59),
                             dt(2000, 2, 29, 0, 0, 0, 1'000), dt(9999, 12, 31, 12, 0, 0, 999'999'000)};
  for (const char* f : kFormats)
    for (const DateTime& v : values) {
      auto text = format(v, f, off(-3600));
      ASSERT_TRUE(text) << f;
      auto back = parse(*text, f);
      ASSERT_TRUE(back) << f << " " << *text << ": " << back.error();
      EXPECT_EQ(back->to_datetime(), v) << f << " " << *text;
    }
}

TEST(Clock, NowIsInTheCalendar) {
  const DateTime now = now_utc();
  EXPECT_GE(now.date().year(), 2024);
  EXPECT_LT(now.date().year(), 2200);
}

}  // namespace
}  // namespace kiv::util
