/*
 * Converts between civil dates and a day count from 1970-01-01, and builds dates, times,
 * date-times, offset date-times and RFC 3339 text on top of that count. Factories check fields,
 * and from_days bounds every date by kMinDays and kMaxDays. Arithmetic turns values into days or
 * seconds, adds, then rebuilds through from_days or from_timestamp, so results outside the
 * calendar come back as nullopt. OffsetDateTime keeps both the UTC and the local DateTime, each
 * derived once from the other with the offset. The parser reads fixed-width fields and leaves
 * range checks to the same factories.
 */
#include "kiv/util/datetime.hpp"

#include <chrono>
#include <cstdlib>


namespace kiv::util {
namespace {

// Days from 1970-01-01 to year-month-day (proleptic Gregorian), after
// H. Hinnant's civil calendar algorithms.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last, and January and February belong to
  // the previous such year. Trace 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4*146097 + 135080 = 719468, so the result is 0.
  y -= m <= 2;
  // This floors for negative years too: y = -1 gives (-1-399)/400 = -1, not 0, so yoe stays in [0,
  // 399].
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153*mp+2)/5 yields the start of each March-based month, 0, 31, 61 and so on; mp 10, which is
  // January, starts at 306.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// This is the inverse of days_from_civil. Trace z = 0: 719468 gives era 4, doe 135080, yoe
// (135080-92+3-0)/365 = 369, doy 306, mp 10, day 1, month 1, year 369+1600+1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Floor division as in days_from_civil keeps doe in [0, 146096] before the era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// These are the day counts of the first and last calendar days; from_days rejects anything outside
// them.
constexpr std::int64_t kMinDays = days_from_civil(kMinYear, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(kMaxYear, 12, 31);

// Rounds toward negative infinity, unlike "/": floor_div(-1, 86400) is -1, so one second before
// the epoch falls on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// `value` (>= 0) in decimal, zero-padded to `width`.
void append_digits(std::string& out, std::int64_t value, int width) {
  // Digits are collected backwards and emitted in reverse after the padding. The do-while writes
  // "0" for zero, and 24 bytes hold any int64.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

}  // namespace

// Only zero remainders matter, so negative years work too: 0 and -400 are leap years, -100 is not.
bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1..12 gives 0 rather than reading past the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<Date> Date::from_ymd(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Month is range-checked before the unsigned cast, so a negative month can't wrap into range.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  return Date(static_cast<std::int32_t>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::optional<Date> Date::from_yo(std::int64_t year, std::int64_t ordinal) {
  // Checked here because from_days would otherwise roll ordinal 366 of a common year into the next
  // January.
  if (year < kMinYear || year > kMaxYear || ordinal < 1 || ordinal > (is_leap_year(year) ? 366 : 365))
    return std::nullopt;
  return from_days(days_from_civil(year, 1, 1) + ordinal - 1);
}

std::optional<Date> Date::from_days(std::int64_t days) {
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  const Civil c = civil_from_days(days);
  return Date(static_cast<std::int32_t>(c.year), c.month, c.day);
}

unsigned Date::ordinal() const {
  return static_cast<unsigned>(days() - days_from_civil(year_, 1, 1) + 1);
}

// Adding 3 puts 1970-01-01 at 3 with Monday as 0. The +7 and second %7 undo C++'s negative
// remainder: day -4 (1969-12-28) gives -1+7 = 6, Sunday.
unsigned Date::weekday() const {
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days() + 3) % 7 + 7) % 7);
}

std::int64_t Date::days() const { return days_from_civil(year_, month_, day_); }

std::optional<Date> Date::add_days(std::int64_t n) const {
  // Bounding n by the calendar's width first keeps days()+n from overflowing; from_days rejects
  // whatever still lands outside.
  if (n > kMaxDays - kMinDays || n < kMinDays - kMaxDays) return std::nullopt;
  return from_days(days() + n);
}

std::optional<Time> Time::from_hms(std::int64_t hour, std::int64_t minute, std::int64_t second,
                                   std::int64_t nanosecond) {
  // Second 60 is rejected, so no leap second can be built.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      nanosecond < 0 || nanosecond >= kNanosPerSecond)
    return std::nullopt;
  return Time(((hour * 60 + minute) * 60 + second) * kNanosPerSecond + nanosecond);
}

std::optional<Time> Time::from_nanos_of_day(std::int64_t nanos) {
  // The bound is exclusive, because a full day of nanoseconds would be the next midnight.
  if (nanos < 0 || nanos >= kSecondsPerDay * kNanosPerSecond) return std::nullopt;
  return Time(nanos);
}

std::optional<DateTime> DateTime::from_ymd_hms(std::int64_t year, std::int64_t month, std::int64_t day,
                                               std::int64_t hour, std::int64_t minute,
                                               std::int64_t second, std::int64_t nanosecond) {
  auto date = Date::from_ymd(year, month, day);
  auto time = Time::from_hms(hour, minute, second, nanosecond);
  if (!date || !time) return std::nullopt;
  return DateTime(*date, *time);
}

std::optional<DateTime> DateTime::from_timestamp(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= kNanosPerSecond) return std::nullopt;
  // Trace seconds = -1: days is -1 and secs_of_day is -1+86400 = 86399, giving
  // 1969-12-31T23:59:59.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  auto date = Date::from_days(days);
  if (!date) return std::nullopt;
  const std::int64_t secs_of_day = seconds - days * kSecondsPerDay;
  // secs_of_day lies in [0, 86399] and nanos is below 1e9, so this dereference always has a value.
  return DateTime(*date, *Time::from_nanos_of_day(secs_of_day * kNanosPerSecond + nanos));
}

std::optional<DateTime> DateTime::add_seconds(std::int64_t seconds) const {
  return add(Duration{seconds, 0});
}

std::optional<DateTime> DateTime::add(Duration d) const {
  // Far beyond the calendar either way; also keeps the sums below from overflowing.
  constexpr std::int64_t kSpan = (kMaxYear - kMinYear + 1) * 366 * kSecondsPerDay;
  if (d.seconds > kSpan || d.seconds < -kSpan || d.nanos < 0 || d.nanos >= kNanosPerSecond)
    return std::nullopt;
  // Both parts are below 1e9, so at most one second carries: 0.7e9 + 0.5e9 adds one second and
  // leaves 0.2e9.
  std::int64_t nanos = time_.nanosecond() + static_cast<std::int64_t>(d.nanos);
  std::int64_t secs = timestamp() + d.seconds + nanos / kNanosPerSecond;
  return from_timestamp(secs, static_cast<std::uint32_t>(nanos % kNanosPerSecond));
}

Duration DateTime::since(const DateTime& other) const {
  std::int64_t secs = timestamp() - other.timestamp();
  std::int64_t nanos = static_cast<std::int64_t>(time_.nanosecond()) - other.time_.nanosecond();
  // Borrows a second to keep nanos in [0, 1e9): 5.1 s since 3.9 s gives secs 2-1 = 1 and nanos
  // -0.8e9+1e9 = 0.2e9.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  }
  return Duration{secs, static_cast<std::int32_t>(nanos)};
}

std::optional<FixedOffset> FixedOffset::east(std::int64_t seconds) {
  // Both bounds are exclusive, so a whole day east or west is refused.
  if (seconds <= -kSecondsPerDay || seconds >= kSecondsPerDay) return std::nullopt;
  return FixedOffset(static_cast<std::int32_t>(seconds));
}

std::string FixedOffset::to_text(bool colon) const {
  // The magnitude is formatted after the sign: -19800 gives "-05:30", or "-0530" without colons.
  const std::int32_t a = std::abs(seconds_);
  std::string out(1, seconds_ < 0 ? '-' : '+');
  append_digits(out, a / 3600, 2);
  if (colon) out += ':';
  append_digits(out, a / 60 % 60, 2);
  if (a % 60 != 0) {
    if (colon) out += ':';
    append_digits(out, a % 60, 2);
  }
  return out;
}

std::optional<OffsetDateTime> OffsetDateTime::from_local(const DateTime& local, FixedOffset offset) {
  // UTC is local minus the offset, so 14:05 at -18000 becomes 19:05 UTC.
  auto utc = local.add_seconds(-offset.seconds());
  if (!utc) return std::nullopt;
  return OffsetDateTime(*utc, local, offset);
}

std::optional<OffsetDateTime> OffsetDateTime::from_utc(const DateTime& utc, FixedOffset offset) {
  auto local = utc.add_seconds(offset.seconds());
  if (!local) return std::nullopt;
  return OffsetDateTime(utc, *local, offset);
}

std::string OffsetDateTime::to_rfc3339() const {
  const Date& d = local_.date();
  const Time& t = local_.time();
  std::string out;
  out.reserve(35);
  // Years outside 0..9999 get a sign and at least four digits, so -1 becomes "-0001" and 10000
  // becomes "+10000".
  if (d.year() >= 0 && d.year() <= 9999) {
    append_digits(out, d.year(), 4);
  } else {
    out += d.year() < 0 ? '-' : '+';
    append_digits(out, std::abs(static_cast<std::int64_t>(d.year())), 4);
  }
  out += '-';
  append_digits(out, d.month(), 2);
  out += '-';
  append_digits(out, d.day(), 2);
  out += 'T';
  append_digits(out, t.hour(), 2);
  out += ':';
  append_digits(out, t.minute(), 2);
  out += ':';
  append_digits(out, t.second(), 2);
  const std::uint32_t ns = t.nanosecond();
  // The fraction uses the shortest of 3, 6 or 9 digits that keeps every nonzero digit: 500000000
  // gives ".500", 1000 gives ".000001", 1500 gives ".000001500".
  if (ns != 0) {
    out += '.';
    if (ns % 1'000'000 == 0) append_digits(out, ns / 1'000'000, 3);
    else if (ns % 1'000 == 0) append_digits(out, ns / 1'000, 6);
    else append_digits(out, ns, 9);
  }
  // RFC 3339 has no seconds in offsets.
  const std::int32_t off = offset_.seconds();
  // a/60%60 keeps only whole minutes, so any seconds are dropped by truncation.
  const std::int32_t a = std::abs(off);
  out += off < 0 ? '-' : '+';
  append_digits(out, a / 3600, 2);
  out += ':';
  append_digits(out, a / 60 % 60, 2);
  return out;
}

namespace {

// Reads exactly `n` ASCII digits at `pos`.
std::optional<std::int64_t> fixed_digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // pos never passes s.size() because it only moves over characters already read. On failure pos
  // is left unchanged.
  if (s.size() - pos < n) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<OffsetDateTime> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  // Exactly four digits, so only years 0000 to 9999 are accepted.
  auto year = fixed_digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = fixed_digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = fixed_digits(s, pos, 2);
  // Field values are not range-checked while reading; from_ymd_hms does that at the end.
  if (!day || pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  auto hour = fixed_digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = fixed_digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = fixed_digits(s, pos, 2);
  if (!second) return std::nullopt;
  std::int64_t nanos = 0;
  if (expect(s, pos, '.')) {
    std::size_t digits = 0;
    // Each digit takes a tenth of the previous scale: ".25" gives 2*1e8 + 5*1e7. Digits past the
    // ninth are consumed but add nothing.
    std::int64_t scale = kNanosPerSecond;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        scale /= 10;
        nanos += (s[pos] - '0') * scale;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    const bool negative = s[pos++] == '-';
    auto oh = fixed_digits(s, pos, 2);
    if (!oh || !expect(s, pos, ':')) return std::nullopt;
    auto om = fixed_digits(s, pos, 2);
    // Offset hours are not limited here; FixedOffset::east refuses a day or more, so "+24:00"
    // fails and "+23:59" passes.
    if (!om || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
  }
  // Any trailing text rejects the whole string.
  if (pos != s.size()) return std::nullopt;
  auto local = DateTime::from_ymd_hms(*year, *month, *day, *hour, *minute, *second, nanos);
  auto off = FixedOffset::east(offset);
  if (!local || !off) return std::nullopt;
  // The text gives local wall time; from_local derives UTC and can still fail near the range ends.
  return OffsetDateTime::from_local(*local, *off);
}

DateTime now_utc() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // floor_div keeps the nanosecond remainder non-negative for clock readings before 1970.
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  return *DateTime::from_timestamp(secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSecond));
}

}  // namespace kiv::util
