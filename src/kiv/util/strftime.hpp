// strftime-style formatting and parsing of dates and times.
//
//   auto dt = util::parse_datetime("20200131140509.5", "%Y%m%d%H%M%S%.f");   // Result<DateTime>
//   util::format(*dt, "%Y-%m-%dT%H:%M:%S%.3f");   // "2020-01-31T14:05:09.500"
//
// Directives (the number is the field's width; numbers are zero-padded):
//   %Y year (4; a sign when outside 0..9999)   %C century (2)   %y year of the century (2)
//   %m month (2)   %b %h "Jan"   %B "January"   %d day (2)   %e day (2, space-padded)
//   %j day of the year (3)   %a "Mon"   %A "Monday"   %u weekday 1..7 from Monday
//   %w weekday 0..6 from Sunday
//   %H hour (2)   %k hour (2, space-padded)   %I hour 1..12 (2)   %l as %I, space-padded
//   %p "AM"/"PM"   %P "am"/"pm"   %M minute (2)   %S second (2)
//   %f microseconds (6): reads 1 to 6 digits as a decimal fraction ("5" is .5 s)
//   %.f  "." and 3, 6 or 9 digits, as few as the value needs, nothing when zero;
//        reads an optional "." and fraction digits (nine count, more are skipped)
//   %.3f %.6f %.9f  "." and exactly that many digits (truncated); read as %.f
//   %3f %6f %9f  exactly that many digits, without the point
//   %z "+hhmm"   %:z "+hh:mm"   %Z the offset as "+hh:mm" (not readable)
//   %s seconds since 1970-01-01T00:00:00 UTC
//   %F = %Y-%m-%d   %D %x = %m/%d/%y   %T %X = %H:%M:%S   %R = %H:%M   %r = %I:%M:%S %p
//   %v = %e-%b-%Y   %c = %a %b %e %H:%M:%S %Y   %n newline   %t tab   %% "%"
// A "-", "_" or "0" after "%" writes a number unpadded, space- or zero-padded.
//
// Reading: a number takes one up to its width of digits (so "2020011" reads as
// 2020-01-01 under "%Y%m%d"), after any white space; %Y also takes a sign
// followed by any number of digits. White space in the format matches any run
// of white space, other characters match themselves, and the whole text must
// be used. Names are read case-insensitively, in full or abbreviated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/util/datetime.hpp"
#include "kiv/util/result.hpp"

namespace kiv::util {

// Whether a date-time needs its hour and minute, or takes 0 for what is missing.
enum class TimeFields { Required, Optional };

// The fields a text gave under a format. A field written twice must agree.
struct ParsedDateTime {
  std::optional<std::int64_t> year, century, year_of_century;
  std::optional<std::int64_t> month, day, ordinal;
  std::optional<std::int64_t> weekday;  // 0 = Monday
  std::optional<std::int64_t> hour, hour12, minute, second, nanosecond;
  std::optional<bool> pm;
  std::optional<std::int64_t> offset;     // seconds east of UTC
  std::optional<std::int64_t> timestamp;  // seconds since the epoch, UTC

  Result<Date> to_date() const;
  Result<Time> to_time(TimeFields fields = TimeFields::Required) const;
  Result<DateTime> to_datetime(TimeFields fields = TimeFields::Required) const;
  // Also needs an offset.
  Result<OffsetDateTime> to_offset_datetime(TimeFields fields = TimeFields::Required) const;
};

// Reads `text` with `format`. Errors: "input contains invalid characters",
// "premature end of input", "trailing input", "input is out of range",
// "no possible date and time matching input", "bad or unsupported format string";
// the to_* conversions add "input is not enough for unique date and time".
Result<ParsedDateTime> parse(std::string_view text, std::string_view format);
// As parse, without the message: for callers that try several formats.
std::optional<ParsedDateTime> try_parse(std::string_view text, std::string_view format);

Result<Date> parse_date(std::string_view text, std::string_view format);
Result<Time> parse_time(std::string_view text, std::string_view format);
Result<DateTime> parse_datetime(std::string_view text, std::string_view format);
Result<OffsetDateTime> parse_offset_datetime(std::string_view text, std::string_view format);

// Writes `value` with `format`; %z, %:z and %Z need an offset, and %s takes
// `value` as local time at that offset (UTC without one). Fails with "bad or
// unsupported format string".
Result<std::string> format(const DateTime& value, std::string_view format,
                           std::optional<FixedOffset> offset = std::nullopt);
Result<std::string> format(const OffsetDateTime& value, std::string_view format);

}  // namespace kiv::util
