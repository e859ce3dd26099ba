// Calendar dates, times of day and date-times with nanoseconds, fixed UTC
// offsets, and RFC 3339 text. Proleptic Gregorian calendar, no leap seconds,
// years -262144 to 262143.
//
//   auto dt = util::OffsetDateTime::from_local(*util::DateTime::from_ymd_hms(2020, 1, 31, 14, 5, 9),
//                                              *util::FixedOffset::east(-5 * 3600));
//   dt->to_rfc3339();                 // "2020-01-31T14:05:09-05:00"
//   dt->utc().time().hour();          // 19
//
// strftime-style text lives in strftime.hpp.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::util {

inline constexpr std::int64_t kMinYear = -262144;
inline constexpr std::int64_t kMaxYear = 262143;
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kSecondsPerMinute = 60;
inline constexpr std::int64_t kSecondsPerHour = 3'600;
inline constexpr std::int64_t kSecondsPerDay = 86'400;

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

class Date {
 public:
  Date() = default;  // 1970-01-01
  // nullopt for a day that is not in the calendar or a year outside the range.
  static std::optional<Date> from_ymd(std::int64_t year, std::int64_t month, std::int64_t day);
  // Day `ordinal` (1 = 1 January) of `year`.
  static std::optional<Date> from_yo(std::int64_t year, std::int64_t ordinal);
  // Days since 1970-01-01 (negative before).
  static std::optional<Date> from_days(std::int64_t days);

  std::int32_t year() const { return year_; }
  unsigned month() const { return month_; }
  unsigned day() const { return day_; }
  unsigned ordinal() const;
  // 0 = Monday ... 6 = Sunday.
  unsigned weekday() const;
  std::int64_t days() const;

  std::optional<Date> add_days(std::int64_t days) const;

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;

 private:
  Date(std::int32_t y, unsigned m, unsigned d)
      : year_(y), month_(static_cast<std::uint8_t>(m)), day_(static_cast<std::uint8_t>(d)) {}
  std::int32_t year_ = 1970;
  std::uint8_t month_ = 1;
  std::uint8_t day_ = 1;
};

// A time of day with nanoseconds, 00:00:00 to 23:59:59.999999999.
class Time {
 public:
  Time() = default;
  static std::optional<Time> from_hms(std::int64_t hour, std::int64_t minute, std::int64_t second,
                                      std::int64_t nanosecond = 0);
  static std::optional<Time> from_nanos_of_day(std::int64_t nanos);

  unsigned hour() const { return static_cast<unsigned>(nanos_ / (3600 * kNanosPerSecond)); }
  unsigned minute() const { return static_cast<unsigned>(nanos_ / (60 * kNanosPerSecond) % 60); }
  unsigned second() const { return static_cast<unsigned>(nanos_ / kNanosPerSecond % 60); }
  std::uint32_t nanosecond() const { return static_cast<std::uint32_t>(nanos_ % kNanosPerSecond); }
  std::int64_t seconds_of_day() const { return nanos_ / kNanosPerSecond; }
  std::int64_t nanos_of_day() const { return nanos_; }

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  explicit Time(std::int64_t nanos) : nanos_(nanos) {}
  std::int64_t nanos_ = 0;
};

// A signed span of time: whole seconds plus nanoseconds in [0, 1e9).
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// A calendar date and a time of day, in no particular zone.
class DateTime {
 public:
  DateTime() = default;
  DateTime(Date date, Time time) : date_(date), time_(time) {}
  static std::optional<DateTime> from_ymd_hms(std::int64_t year, std::int64_t month,
                                              std::int64_t day, std::int64_t hour = 0,
                                              std::int64_t minute = 0, std::int64_t second = 0,
                                              std::int64_t nanosecond = 0);
  // Seconds since 1970-01-01T00:00:00; `nanos` must be below one second.
  static std::optional<DateTime> from_timestamp(std::int64_t seconds, std::uint32_t nanos = 0);

  const Date& date() const { return date_; }
  const Time& time() const { return time_; }
  std::int64_t timestamp() const { return date_.days() * kSecondsPerDay + time_.seconds_of_day(); }

  // nullopt when the result leaves the calendar's range.
  std::optional<DateTime> add_seconds(std::int64_t seconds) const;
  std::optional<DateTime> add(Duration d) const;
  // this - other.
  Duration since(const DateTime& other) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  Date date_;
  Time time_;
};

// Seconds east of UTC, |seconds| < 86400.
class FixedOffset {
 public:
  FixedOffset() = default;
  static std::optional<FixedOffset> east(std::int64_t seconds);
  static FixedOffset utc() { return FixedOffset(); }
  std::int32_t seconds() const { return seconds_; }
  // "+HH:MM" (or "+HH:MM:SS" when the offset has seconds).
  std::string to_text(bool colon = true) const;

  friend bool operator==(const FixedOffset&, const FixedOffset&) = default;

 private:
  explicit FixedOffset(std::int32_t s) : seconds_(s) {}
  std::int32_t seconds_ = 0;
};

// An instant with the offset it was written in.
class OffsetDateTime {
 public:
  // Local wall time at `offset`; nullopt when the instant leaves the range.
  static std::optional<OffsetDateTime> from_local(const DateTime& local, FixedOffset offset);
  static std::optional<OffsetDateTime> from_utc(const DateTime& utc, FixedOffset offset = {});

  const DateTime& utc() const { return utc_; }
  const DateTime& local() const { return local_; }
  FixedOffset offset() const { return offset_; }

  // Local wall time, a fraction of 0, 3, 6 or 9 digits (none when whole
  // seconds), then the offset as "+HH:MM" ("+00:00", never "Z").
  std::string to_rfc3339() const;

  // Same instant and same offset.
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;

 private:
  OffsetDateTime(DateTime utc, DateTime local, FixedOffset offset)
      : utc_(utc), local_(local), offset_(offset) {}
  DateTime utc_;
  DateTime local_;
  FixedOffset offset_;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t" and "z" too. At most
// nine fraction digits count, further ones are read and ignored.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// The system clock, in UTC.
DateTime now_utc();

}  // namespace kiv::util
