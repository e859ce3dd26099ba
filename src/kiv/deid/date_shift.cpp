/*
 * Carries out the increment-date and increment-datetime actions. apply_date_like_increment settles
 * each setting from the entry, the section or a default and parses the bounds, then
 * apply_increment_date reads the target element, runs increment_date on each value, checks the
 * results against the VR and writes them back. increment_date reads one text with a format, shifts
 * it by days, optionally jitters it, clamps it to the bounds and writes it out again.
 * parse_datetime_minmax reads an absolute or relative bound.
 */
#include "kiv/deid/date_shift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "kiv/deid/jitter.hpp"
#include "kiv/deid/vr_value.hpp"
#include "kiv/dicom/vr.hpp"
#include "kiv/util/float_text.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/strftime.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

using util::Date;
using util::DateTime;
using util::Duration;
using util::Time;

// A format of exactly this name reads and writes seconds as a number instead of going through the
// strftime-style parser.
constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kDateFormat = "%Y%m%d";
constexpr std::string_view kDateTimeFormat = "%Y%m%d%H%M%S.%f";

struct Formats {
  std::string_view input;
  std::string_view output;
};

// DA and DT are written in their own form whatever they were read with.
Formats choose_formats(std::string_view vr, const std::optional<std::string>& given) {
  // Example: DA with a given "%d/%m/%Y" reads "15/01/2024" and writes "20240115".
  if (vr == "DA") return {given ? std::string_view(*given) : kDateFormat, kDateFormat};
  if (vr == "DT") return {given ? std::string_view(*given) : kDateTimeFormat, kDateTimeFormat};
  // Other VRs are written back in the format they were read with, "%Y%m%d" when none is given.
  const std::string_view format = given ? std::string_view(*given) : kDateFormat;
  return {format, format};
}

Result<DateTime> read_timestamp(std::string_view text) {
  const std::optional<double> x = parse_f64(text);
  if (!x) return fail("Unable to parse timestamp: invalid float literal");
  const auto invalid = [&] { return fail(fmt::format("Invalid timestamp: {}", util::float_text(*x))); };
  // Outside ±2^63 (and NaN) no whole second count exists; the calendar is narrower still.
  if (!(*x >= -0x1p63 && *x < 0x1p63)) return invalid();
  const double whole = std::trunc(*x);
  const double fraction = *x - whole;
  // A fraction before the second (a negative number's) counts as none.
  const auto nanos = fraction > 0 ? static_cast<std::uint32_t>(std::min(fraction * 1e9, 999'999'999.0)) : 0u;
  const auto value = DateTime::from_timestamp(static_cast<std::int64_t>(whole), nanos);
  if (!value) return invalid();
  return *value;
}

Result<DateTime> read_value(std::string_view text, std::string_view format) {
  if (format == kTimestamp) return read_timestamp(text);
  // A date-only format gives fields that make no date-time; those are read as a date at midnight
  // instead.
  const auto fields = util::parse(text, format);
  if (!fields) return fail(fmt::format("Unable to parse date field with format {}: {}", format, fields.error()));
  if (auto value = fields->to_datetime()) return *value;
  const auto date = fields->to_date();
  if (!date) return fail(fmt::format("Unable to parse date field with format {}: {}", format, date.error()));
  return DateTime(*date, Time());
}

// Whole days first, then the rest of a day in whole seconds: 1.5 is a day
// and 43200 s, -0.25 is minus a day and 64800 s.
Result<DateTime> shift_by_days(const DateTime& value, double days, std::string_view text) {
  if (!std::isfinite(days)) return fail(fmt::format("Cannot shift {} by {} days", text, util::float_text(days)));
  const auto leaves = [&] {
    return fail(fmt::format("Shifting {} by {} days leaves the calendar", text, util::float_text(days)));
  };
  const double whole = std::floor(days);
  // The calendar spans under 2e8 days; a wider shift leaves it, and stopping
  // here keeps the products below within 64 bits.
  if (std::fabs(whole) > 1e9) return leaves();
  const std::int64_t seconds = static_cast<std::int64_t>(whole) * util::kSecondsPerDay +
                               static_cast<std::int64_t>((days - whole) * util::kSecondsPerDay);
  const auto shifted = value.add_seconds(seconds);
  if (!shifted) return leaves();
  return *shifted;
}

Result<std::int64_t> unit_seconds(std::string_view unit) {
  if (unit == "weeks") return 7 * util::kSecondsPerDay;
  if (unit == "days") return util::kSecondsPerDay;
  if (unit == "hours") return util::kSecondsPerHour;
  if (unit == "minutes") return util::kSecondsPerMinute;
  if (unit == "seconds") return 1;
  return fail(fmt::format("Unknown jitter unit: {}", unit));
}

Result<DateTime> jitter_value(const DateTime& value, std::string_view unit, double range, std::string_view text) {
  // The unit is checked before the offset is drawn, so an unknown unit fails before any random
  // draw.
  const std::int64_t per_unit = KIV_TRY(unit_seconds(unit));
  const std::int64_t offset = KIV_TRY(draw_int_offset(truncate_range(range), range));
  std::int64_t seconds = 0;
  std::optional<DateTime> moved;
  // An overflowing product leaves `moved` empty and is reported the same way as a result outside
  // the calendar.
  if (!__builtin_mul_overflow(offset, per_unit, &seconds)) moved = value.add_seconds(seconds);
  if (!moved) return fail(fmt::format("Jittering {} by {} {} leaves the calendar", text, offset, unit));
  return *moved;
}

// Signed 64-bit decimal digits, with the standard integer parser's messages.
Result<std::int64_t> parse_amount(std::string_view digits) {
  if (digits.empty()) return fail("cannot parse integer from empty string");
  std::int64_t value = 0;
  for (char c : digits) {
    // The pattern's \d also takes other scripts' digits.
    if (!util::is_ascii_digit(c)) return fail("invalid digit found in string");
    // Example: "9223372036854775808" fails on the last addition, one past the int64 maximum.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return fail("number too large to fit in target type");
  }
  return value;
}

Duration negated(Duration d) {
  // Durations keep nanos in 0..999999999, so 5.3 s as {5, 300000000} negates to {-6, 700000000},
  // which is -5.3 s.
  if (d.nanos == 0) return {-d.seconds, 0};
  return {-d.seconds - 1, static_cast<std::int32_t>(util::kNanosPerSecond - d.nanos)};
}

// The same month, day and time of day `years` later; "-" goes back by the
// span forward, so the lengths of the later years count.
Result<DateTime> relative_years(const DateTime& now, bool forward, std::int64_t years, std::string_view text) {
  const auto leaves = [&] { return fail(fmt::format("{} from now leaves the calendar", text)); };
  std::int64_t year = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(now.date().year()), years, &year) || year > util::kMaxYear)
    return leaves();
  // Example: 29 February 2024 plus 1 year has no such day, so the call fails.
  const auto date = Date::from_ymd(year, now.date().month(), now.date().day());
  if (!date) return fail("Invalid year calculation");
  const DateTime later(*date, now.time());
  if (forward) return later;
  // Example: now 2024-03-01 with "-1years": later is 2025-03-01, 365 days on, so the result is
  // 2023-03-02 rather than 2023-03-01.
  const auto earlier = now.add(negated(later.since(now)));
  if (!earlier) return leaves();
  return *earlier;
}

}  // namespace

Result<DateTime> parse_datetime_minmax(std::string_view text, const DateTime& now) {
  // Built once on first use; the anchors make the whole text match, so "+3days " falls through to
  // the date form.
  static const util::Regex kRelative = util::Regex::compile_fixed(
      R"(^(?P<direction>[+-])(?P<amount>\d+)(?P<unit>years|weeks|days|hours|minutes|seconds)$)");
  const auto match = kRelative.find(text);
  if (!match) {
    // Text that is not relative must be a whole yyyymmdd date, taken at midnight.
    const auto date = util::parse_date(text, kDateFormat);
    if (!date)
      return fail(fmt::format(
          "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. Value {} is "
          "unable to be parsed.",
          text));
    return DateTime(*date, Time());
  }
  const bool forward = *match->group("direction") == "+";
  const auto amount = parse_amount(*match->group("amount"));
  if (!amount) return fail(fmt::format("Invalid amount: {}", amount.error()));
  const std::string_view unit = *match->group("unit");
  // Years go through the calendar because their length in seconds varies; the other units are
  // fixed counts of seconds.
  if (unit == "years") return relative_years(now, forward, *amount, text);
  const std::int64_t per_unit = KIV_TRY(unit_seconds(unit));
  std::int64_t seconds = 0;
  std::optional<DateTime> bound;
  // The amount and unit are both non-negative, so negating the product cannot overflow.
  if (!__builtin_mul_overflow(*amount, per_unit, &seconds))
    bound = now.add_seconds(forward ? seconds : -seconds);
  if (!bound) return fail(fmt::format("{} from now leaves the calendar", text));
  return *bound;
}

Result<DateTime> parse_datetime_minmax(std::string_view text) {
  // The clock is read on each call, so bounds parsed at different times may differ.
  return parse_datetime_minmax(text, util::now_utc());
}

Result<std::string> increment_date(std::string_view vr, std::string_view text,
                                   const std::optional<std::string>& format, double shift_days, bool jitter,
                                   std::string_view unit, double jitter_range, std::optional<DateTime> min,
                                   std::optional<DateTime> max) {
  // Returning before the format is chosen means an empty value never fails, whatever the format.
  if (text.empty()) return std::string();
  const Formats formats = choose_formats(vr, format);
  // A DT value's UTC offset is no part of the instant that moves.
  std::string_view offset;
  // Example: "20240115120000+0100" has '+' five from the end, so the offset is "+0100" and the
  // value is "20240115120000"; the size check leaves room for a value before the offset.
  if (vr == "DT" && formats.input != kTimestamp && text.size() > 5 &&
      (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
    offset = text.substr(text.size() - 5);
  }
  std::string value_text(text.substr(0, text.size() - offset.size()));
  // Values written without a fraction still read under a ".%f" format.
  if (formats.input.ends_with(".%f") && value_text.find('.') == std::string::npos) value_text += ".0";

  DateTime value = KIV_TRY(read_value(value_text, formats.input));
  // Error messages quote the original text, offset included.
  value = KIV_TRY(shift_by_days(value, shift_days, text));
  if (jitter) value = KIV_TRY(jitter_value(value, unit, jitter_range, text));
  // Clamping comes after the jitter, so jitter never carries a value past a bound; when min is
  // later than max, max wins because it is applied last.
  if (min && value < *min) value = *min;
  if (max && value > *max) value = *max;

  if (formats.output == kTimestamp)
    return util::float_text(static_cast<double>(value.timestamp()) + value.time().nanosecond() / 1e9);
  auto written = util::format(value, formats.output);
  if (!written)
    return fail(fmt::format("Unable to format date field with format {}: {}", formats.output, written.error()));
  // The offset is attached again unchanged, since the moved instant excluded it.
  return *written + std::string(offset);
}

Result<void> apply_increment_date(dicom::DataSet& dataset, const FieldTarget& target,
                                  const std::optional<std::string>& format, bool jitter, std::string_view unit,
                                  double shift_days, double jitter_range, std::optional<DateTime> min,
                                  std::optional<DateTime> max) {
  const auto found = KIV_TRY(read_target(dataset, target));
  if (!found) return {};
  const std::string_view vr = dicom::vr_code(found->vr);
  const auto with_tag = [&](const std::string& message) {
    return fail(fmt::format("{}: {}", dicom::to_string(found->tag), message));
  };
  const auto* list = found->value.get_if<std::vector<std::string>>();
  // A value that is not a list of texts is handled as one text.
  std::vector<std::string> texts = list ? *list : std::vector<std::string>{found->value.to_text()};
  std::optional<dicom::PrimitiveValue> single;
  for (std::string& text : texts) {
    auto shifted = increment_date(vr, text, format, shift_days, jitter, unit, jitter_range, min, max);
    if (!shifted) return with_tag(shifted.error());
    auto converted = validate_vr_value(found->vr, *shifted);
    if (!converted) return with_tag(converted.error());
    text = std::move(*shifted);
    // Each value is converted and checked before anything is written, so one bad value leaves the
    // element unchanged. A single value is written in its converted form; several are written as a
    // list of texts.
    if (texts.size() == 1) single = std::move(*converted);
  }
  auto put = put_value(dataset, found->tag, found->vr, single ? *single : dicom::PrimitiveValue(std::move(texts)));
  if (!put) return with_tag(put.error());
  return {};
}

Result<void> apply_date_like_increment(dicom::DataSet& dataset, const FieldTarget& target,
                                       std::string_view action_name, const DateShiftOptions& entry,
                                       const std::optional<std::string>& entry_format,
                                       const DicomSectionV1& section) {
  // With neither the entry nor the section set, the shift is 0 days; other settings fall back the
  // same way.
  const double shift = entry.date_increment_override.value_or(section.date_increment.value_or(0.0));
  const std::optional<std::string>& section_format =
      action_name == "increment-datetime" ? section.datetime_format : section.date_format;
  const std::optional<std::string>& format = entry_format ? entry_format : section_format;
  const bool jitter = entry.jitter_date.value_or(section.jitter_date.value_or(false));
  const JitterUnit unit = entry.jitter_unit.value_or(section.jitter_unit.value_or(JitterUnit::Days));
  const double range = entry.jitter_range.value_or(section.jitter_range.value_or(10.0));

  const auto bound = [](const std::optional<std::string>& text, std::string_view key)
      -> Result<std::optional<DateTime>> {
    if (!text) return std::optional<DateTime>();
    auto parsed = parse_datetime_minmax(*text);
    if (!parsed) return fail(fmt::format("Failed to parse {}: {}", key, parsed.error()));
    return std::optional<DateTime>(*parsed);
  };
  // The bounds are parsed before the target is read, so a bad bound fails even when the element is
  // absent.
  const auto min = KIV_TRY(bound(entry.datetime_min ? entry.datetime_min : section.datetime_min, "datetime-min"));
  const auto max = KIV_TRY(bound(entry.datetime_max ? entry.datetime_max : section.datetime_max, "datetime-max"));

  auto applied = apply_increment_date(dataset, target, format, jitter, to_string(unit), shift, range, min, max);
  // The action name goes in front of the tagged message from apply_increment_date.
  if (!applied) return fail(fmt::format("Failed to apply {} action: {}", action_name, applied.error()));
  return {};
}

}  // namespace kiv::deid
