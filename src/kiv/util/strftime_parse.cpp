#include "kiv/util/strftime.hpp"

#include <expected>

#include "kiv/util/strftime_items.hpp"
#include "kiv/util/text.hpp"

namespace kiv::util {
namespace {

using namespace strftime_detail;

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";
constexpr const char* kNotEnough = "input is not enough for unique date and time";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// Failures while reading carry a kind, not a text, so that trying several
// formats in turn allocates nothing; the text is made at the API.
enum class Error { OutOfRange, Impossible, NotEnough, Invalid, TooShort, TooLong, BadFormat };

const char* message(Error e) {
  switch (e) {
    case Error::OutOfRange: return kOutOfRange;
    case Error::Impossible: return kImpossible;
    case Error::NotEnough: return kNotEnough;
    case Error::Invalid: return kInvalid;
    case Error::TooShort: return kTooShort;
    case Error::TooLong: return kTooLong;
    case Error::BadFormat: return kBadFormat;
  }
  return kBadFormat;
}

template <class T>
using Read = std::expected<T, Error>;
using Status = std::optional<Error>;  // nullopt: fine

#define KIV_READ(expr)                                                  \
  ({                                                                    \
    auto kiv_read_ = (expr);                                            \
    if (!kiv_read_) return kiv_read_.error();                           \
    *kiv_read_;                                                         \
  })

struct Reader {
  std::string_view s;
  std::size_t pos = 0;

  std::string_view rest() const { return s.substr(pos); }
  void skip_space() {
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  // One to `max` ASCII digits.
  Read<std::int64_t> number(std::size_t max) {
    if (pos >= s.size()) return std::unexpected(Error::TooShort);
    std::int64_t v = 0;
    std::size_t n = 0;
    while (n < max && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (v > (INT64_MAX - 9) / 10) return std::unexpected(Error::OutOfRange);
      v = v * 10 + (s[pos] - '0');
      ++pos;
      ++n;
    }
    if (n == 0) return std::unexpected(Error::Invalid);
    return v;
  }
  // Exactly `n` ASCII digits.
  Read<std::int64_t> digits(std::size_t n) {
    if (s.size() - pos < n) return std::unexpected(Error::TooShort);
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i, ++pos) {
      if (s[pos] < '0' || s[pos] > '9') return std::unexpected(Error::Invalid);
      v = v * 10 + (s[pos] - '0');
    }
    return v;
  }
  // Digits read as a fraction of a second; `max` digits count, up to
  // `skip` digits in all are read.
  Read<std::int64_t> fraction(std::size_t min, std::size_t max, std::size_t skip) {
    std::int64_t v = 0, scale = kNanosPerSecond;
    std::size_t n = 0;
    while (n < skip && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < max) {
        scale /= 10;
        v += (s[pos] - '0') * scale;
      }
      ++pos;
      ++n;
    }
    if (n < min) return std::unexpected(pos >= s.size() ? Error::TooShort : Error::Invalid);
    return v;
  }
  // A name from `names`, in full or by its first three letters, any case.
  template <std::size_t N>
  Read<std::int64_t> name(const std::array<std::string_view, N>& names) {
    auto starts = [&](std::string_view word) {
      if (s.size() - pos < word.size()) return false;
      for (std::size_t i = 0; i < word.size(); ++i)
        if (util::ascii_lower(s[pos + i]) != util::ascii_lower(word[i])) return false;
      return true;
    };
    if (s.size() - pos < 3) return std::unexpected(Error::TooShort);
    for (std::size_t i = 0; i < N; ++i) {
      if (!starts(names[i].substr(0, 3))) continue;
      pos += starts(names[i]) ? names[i].size() : 3;
      return static_cast<std::int64_t>(i);
    }
    return std::unexpected(Error::Invalid);
  }
};

Status set(std::optional<std::int64_t>& field, std::int64_t v, std::int64_t lo, std::int64_t hi) {
  if (v < lo || v > hi) return Error::OutOfRange;
  if (field && *field != v) return Error::Impossible;
  field = v;
  return std::nullopt;
}

Status read_item(Reader& r, const Item& item, ParsedDateTime& p) {
  switch (item.kind) {
    case Item::Space:
      r.skip_space();
      return std::nullopt;
    case Item::Literal:
      if (r.rest().size() < item.text.size()) return Error::TooShort;
      if (r.rest().substr(0, item.text.size()) != item.text) return Error::Invalid;
      r.pos += item.text.size();
      return std::nullopt;
    case Item::Numeric: {
      r.skip_space();
      switch (item.num) {
        case Num::Year: {
          if (r.pos < r.s.size() && (r.s[r.pos] == '+' || r.s[r.pos] == '-')) {
            const bool negative = r.s[r.pos++] == '-';
            const std::int64_t v = KIV_READ(r.number(SIZE_MAX));
            return set(p.year, negative ? -v : v, kMinYear, kMaxYear);
          }
          return set(p.year, KIV_READ(r.number(4)), kMinYear, kMaxYear);
        }
        case Num::Century: return set(p.century, KIV_READ(r.number(2)), 0, 99);
        case Num::YearOfCentury: return set(p.year_of_century, KIV_READ(r.number(2)), 0, 99);
        case Num::Month: return set(p.month, KIV_READ(r.number(2)), 1, 12);
        case Num::Day: return set(p.day, KIV_READ(r.number(2)), 1, 31);
        case Num::Ordinal: return set(p.ordinal, KIV_READ(r.number(3)), 1, 366);
        case Num::WeekdayFromMonday: {
          const std::int64_t v = KIV_READ(r.number(1));
          if (v < 1 || v > 7) return Error::OutOfRange;
          return set(p.weekday, v - 1, 0, 6);
        }
        case Num::WeekdayFromSunday: {
          const std::int64_t v = KIV_READ(r.number(1));
          if (v > 6) return Error::OutOfRange;
          return set(p.weekday, (v + 6) % 7, 0, 6);
        }
        case Num::Hour: return set(p.hour, KIV_READ(r.number(2)), 0, 23);
        case Num::Hour12: return set(p.hour12, KIV_READ(r.number(2)), 1, 12);
        case Num::Minute: return set(p.minute, KIV_READ(r.number(2)), 0, 59);
        case Num::Second: return set(p.second, KIV_READ(r.number(2)), 0, 60);
        case Num::Micro:
          return set(p.nanosecond, KIV_READ(r.fraction(1, 6, 6)), 0, kNanosPerSecond - 1);
        case Num::Timestamp: {
          const bool negative = r.pos < r.s.size() && r.s[r.pos] == '-';
          if (negative) ++r.pos;
          const std::int64_t v = KIV_READ(r.number(SIZE_MAX));
          return set(p.timestamp, negative ? -v : v, INT64_MIN, INT64_MAX);
        }
      }
      return Error::BadFormat;
    }
    case Item::Fixed:
      switch (item.fix) {
        case Fix::ShortMonth:
        case Fix::LongMonth: return set(p.month, KIV_READ(r.name(kMonths)) + 1, 1, 12);
        case Fix::ShortWeekday:
        case Fix::LongWeekday: return set(p.weekday, KIV_READ(r.name(kWeekdays)), 0, 6);
        case Fix::UpperAmPm:
        case Fix::LowerAmPm: {
          if (r.rest().size() < 2) return Error::TooShort;
          const char a = static_cast<char>(r.s[r.pos] | 0x20), m = static_cast<char>(r.s[r.pos + 1] | 0x20);
          if ((a != 'a' && a != 'p') || m != 'm') return Error::Invalid;
          r.pos += 2;
          if (p.pm && *p.pm != (a == 'p')) return Error::Impossible;
          p.pm = a == 'p';
          return std::nullopt;
        }
        case Fix::NanoAuto:
        case Fix::Nano3:
        case Fix::Nano6:
        case Fix::Nano9:
          if (r.pos >= r.s.size() || r.s[r.pos] != '.') return std::nullopt;
          ++r.pos;
          return set(p.nanosecond, KIV_READ(r.fraction(1, 9, SIZE_MAX)), 0, kNanosPerSecond - 1);
        case Fix::Nano3NoDot:
        case Fix::Nano6NoDot:
        case Fix::Nano9NoDot: {
          const std::size_t n = item.fix == Fix::Nano3NoDot ? 3 : item.fix == Fix::Nano6NoDot ? 6 : 9;
          return set(p.nanosecond, KIV_READ(r.fraction(n, n, n)), 0, kNanosPerSecond - 1);
        }
        case Fix::Offset:
        case Fix::OffsetColon: {
          r.skip_space();
          if (r.pos >= r.s.size()) return Error::TooShort;
          const char sign = r.s[r.pos];
          if (sign != '+' && sign != '-') return Error::Invalid;
          ++r.pos;
          const std::int64_t hours = KIV_READ(r.digits(2));
          if (r.pos < r.s.size() && r.s[r.pos] == ':') ++r.pos;
          const std::int64_t minutes = KIV_READ(r.digits(2));
          if (minutes > 59) return Error::OutOfRange;
          const std::int64_t v = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
          return set(p.offset, v, -kSecondsPerDay + 1, kSecondsPerDay - 1);
        }
        case Fix::OffsetName:
          return Error::BadFormat;
      }
      return Error::BadFormat;
  }
  return Error::BadFormat;
}

#undef KIV_READ

Read<ParsedDateTime> read(std::string_view text, std::string_view format) {
  ParsedDateTime p;
  Reader r{text};
  Status status;
  const Walk w = walk(format, [&](const Item& item) {
    status = read_item(r, item, p);
    return !status;
  });
  if (w == Walk::BadFormat) return std::unexpected(Error::BadFormat);
  if (status) return std::unexpected(*status);
  if (r.pos != text.size()) return std::unexpected(Error::TooLong);
  return p;
}

bool agrees(const std::optional<std::int64_t>& field, std::int64_t v) { return !field || *field == v; }

}  // namespace

Result<ParsedDateTime> parse(std::string_view text, std::string_view format) {
  auto p = read(text, format);
  if (!p) return fail(message(p.error()));
  return *p;
}

std::optional<ParsedDateTime> try_parse(std::string_view text, std::string_view format) {
  auto p = read(text, format);
  if (!p) return std::nullopt;
  return *p;
}

Result<Date> ParsedDateTime::to_date() const {
  std::optional<Date> from_timestamp;
  if (timestamp) {
    auto dt = DateTime::from_timestamp(*timestamp);
    if (!dt || !(dt = dt->add_seconds(offset.value_or(0)))) return fail(kOutOfRange);
    from_timestamp = dt->date();
  }
  std::optional<std::int64_t> y = year;
  if (century || year_of_century) {
    if (y) {
      const std::int64_t c = *y >= 0 ? *y / 100 : -((-*y + 99) / 100);
      if (!agrees(century, c) || !agrees(year_of_century, ((*y % 100) + 100) % 100)) return fail(kImpossible);
    } else if (year_of_century) {
      y = century ? *century * 100 + *year_of_century
                  : *year_of_century + (*year_of_century < 70 ? 2000 : 1900);
    }
  }
  std::optional<Date> date;
  if (y && month && day) {
    date = Date::from_ymd(*y, *month, *day);
    if (!date) return fail(kOutOfRange);
    if (ordinal && date->ordinal() != *ordinal) return fail(kImpossible);
  } else if (y && ordinal) {
    date = Date::from_yo(*y, *ordinal);
    if (!date) return fail(kOutOfRange);
    if (!agrees(month, date->month()) || !agrees(day, date->day())) return fail(kImpossible);
  } else if (from_timestamp) {
    date = from_timestamp;
    if (!agrees(y, date->year()) || !agrees(month, date->month()) || !agrees(day, date->day()) ||
        !agrees(ordinal, date->ordinal()))
      return fail(kImpossible);
  } else {
    return fail(kNotEnough);
  }
  if (from_timestamp && *from_timestamp != *date) return fail(kImpossible);
  if (weekday && *weekday != date->weekday()) return fail(kImpossible);
  return *date;
}

Result<Time> ParsedDateTime::to_time(TimeFields fields) const {
  std::optional<std::int64_t> h = hour;
  if (hour12) {
    if (!pm) {
      if (!h) return fail(kNotEnough);
    } else {
      const std::int64_t v = *hour12 % 12 + (*pm ? 12 : 0);
      if (!agrees(h, v)) return fail(kImpossible);
      h = v;
    }
  } else if (h && pm && (*h >= 12) != *pm) {
    return fail(kImpossible);
  }
  std::optional<std::int64_t> m = minute, s = second, ns = nanosecond;
  if (timestamp) {
    auto dt = DateTime::from_timestamp(*timestamp);
    if (!dt || !(dt = dt->add_seconds(offset.value_or(0)))) return fail(kOutOfRange);
    const Time& t = dt->time();
    if (!agrees(h, t.hour()) || !agrees(m, t.minute()) || !agrees(s, t.second())) return fail(kImpossible);
    h = t.hour(), m = t.minute(), s = t.second();
  }
  if (fields == TimeFields::Required && (!h || !m)) return fail(kNotEnough);
  // Leap seconds are not kept.
  auto t = Time::from_hms(h.value_or(0), m.value_or(0), s.value_or(0), ns.value_or(0));
  if (!t) return fail(kOutOfRange);
  return *t;
}

Result<DateTime> ParsedDateTime::to_datetime(TimeFields fields) const {
  const Date date = KIV_TRY(to_date());
  const Time time = KIV_TRY(to_time(fields));
  return DateTime(date, time);
}

Result<OffsetDateTime> ParsedDateTime::to_offset_datetime(TimeFields fields) const {
  const DateTime local = KIV_TRY(to_datetime(fields));
  if (!offset) return fail(kNotEnough);
  auto out = OffsetDateTime::from_local(local, *FixedOffset::east(*offset));
  if (!out) return fail(kOutOfRange);
  return *out;
}

Result<Date> parse_date(std::string_view text, std::string_view format) {
  return KIV_TRY(parse(text, format)).to_date();
}

Result<Time> parse_time(std::string_view text, std::string_view format) {
  return KIV_TRY(parse(text, format)).to_time();
}

Result<DateTime> parse_datetime(std::string_view text, std::string_view format) {
  return KIV_TRY(parse(text, format)).to_datetime();
}

Result<OffsetDateTime> parse_offset_datetime(std::string_view text, std::string_view format) {
  return KIV_TRY(parse(text, format)).to_offset_datetime();
}

}  // namespace kiv::util
