// The increment-date and increment-datetime actions: a date or date-time
// moved by a number of days, optionally by a random whole number of jitter
// units, then held within the datetime-min and datetime-max bounds.
//
//   deid::increment_date("DA", "20240115", std::nullopt, -30, false, "days", 10, {}, {});
//   // "20231216"
//   deid::increment_date("DT", "20240115120000+0100", std::nullopt, 1.5, false, "days", 10, {}, {});
//   // "20240117000000.000000+0100"
//   deid::parse_datetime_minmax("-10years");   // ten years before now (UTC), or an error
//   KIV_CHECK(deid::apply_date_like_increment(item, target, "increment-date", action,
//                                             action.date_format, section));
//
// Formats are those of util/strftime.hpp, plus "timestamp": seconds since
// 1970-01-01T00:00:00 as a number. DA values are always written "%Y%m%d" and
// DT values "%Y%m%d%H%M%S.%f" (six fraction digits); a given format only says
// how they are read. Other VRs are written in the format they were read with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv/deid/field_action.hpp"
#include "kiv/deid/profile.hpp"
#include "kiv/deid/target.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/util/datetime.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// A bound: "yyyymmdd" (that day at 00:00:00), or "[+-]<amount><unit>" with
// unit years, weeks, days, hours, minutes or seconds, relative to `now`.
// Years keep month, day and time of day and fail with "Invalid year
// calculation" on a 29 February that the other year lacks.
Result<util::DateTime> parse_datetime_minmax(std::string_view text, const util::DateTime& now);
// Relative to the system clock, in UTC, read at each call.
Result<util::DateTime> parse_datetime_minmax(std::string_view text);

// One value text shifted: read with `format` (the VR's default when absent),
// moved by `shift_days` (fractions allowed), then by a random whole number of
// `unit`s ("weeks", "days", "hours", "minutes", "seconds") in
// -jitter_range..jitter_range other than 0 when `jitter` is set, then held
// within `min` and `max`. `jitter_range` is the setting as written; it is
// truncated toward zero. A DT value's trailing UTC offset ("+0100") is kept.
// An empty text stays empty.
Result<std::string> increment_date(std::string_view vr, std::string_view text,
                                   const std::optional<std::string>& format, double shift_days, bool jitter,
                                   std::string_view unit, double jitter_range,
                                   std::optional<util::DateTime> min, std::optional<util::DateTime> max);

// increment_date on the target element, each value of a multi-valued one on
// its own; errors carry the tag text: "(0008,0020): Unable to parse ...".
// An absent or empty element is left alone.
Result<void> apply_increment_date(dicom::DataSet& dataset, const FieldTarget& target,
                                  const std::optional<std::string>& format, bool jitter, std::string_view unit,
                                  double shift_days, double jitter_range, std::optional<util::DateTime> min,
                                  std::optional<util::DateTime> max);

// One increment entry: each setting from the entry, else from the section,
// else its default (no shift, no jitter, days, a range of 10, no bounds). The
// format is `entry_format`, else the section's datetime-format for
// "increment-datetime" and its date-format for any other action name. Bounds
// are read first, so a bad one fails even when the element is absent.
Result<void> apply_date_like_increment(dicom::DataSet& dataset, const FieldTarget& target,
                                       std::string_view action_name, const DateShiftOptions& entry,
                                       const std::optional<std::string>& entry_format,
                                       const DicomSectionV1& section);

}  // namespace kiv::deid
