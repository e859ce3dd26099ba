/*
 * Formats date-times by walking a strftime-like format string, using walk from strftime_items, and
 * writing each item into one output string. write_item returns false for an item it cannot render,
 * such as an offset directive without an offset or a kind it does not handle. Whenever walk does
 * not report Done, format fails with kBadFormat rather than returning partial text. The
 * OffsetDateTime overload passes the local value together with its offset.
 */
#include "kiv/util/strftime.hpp"

#include <algorithm>
#include <cstdlib>

#include "kiv/util/strftime_items.hpp"

namespace kiv::util {
namespace {

using namespace strftime_detail;


// `v` in decimal, padded to `width` with zeros (after the sign) or spaces.
void write_number(std::string& out, std::int64_t v, int width, Pad pad) {
  // 20 digits are enough for any uint64 magnitude.
  char buf[24];
  int n = 0;
  // Digits of the magnitude, from the last; safe for INT64_MIN.
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m > 0);
  // The width counts the sign. For -5 at width 3, Zero gives "-05", Space gives " -5" and None
  // gives "-5".
  const int length = n + (v < 0 ? 1 : 0);
  const int fill = pad == Pad::None ? 0 : std::max(0, width - length);
  // Space fill goes before the sign and zero fill after it.
  if (pad == Pad::Space) out.append(static_cast<std::size_t>(fill), ' ');
  if (v < 0) out += '-';
  if (pad == Pad::Zero) out.append(static_cast<std::size_t>(fill), '0');
  while (n > 0) out += buf[--n];
}

void write_fraction(std::string& out, std::uint32_t nanos, int digits, bool dot) {
  if (dot) out += '.';
  std::uint32_t v = nanos;
  // Drops the trailing 9 - digits digits, truncating: 5'000'000 ns at 3 digits gives 5, written as
  // "005".
  for (int i = digits; i < 9; ++i) v /= 10;
  write_number(out, v, digits, Pad::Zero);
}

bool write_item(std::string& out, const Item& item, const DateTime& v, std::optional<FixedOffset> offset) {
  const Date& d = v.date();
  const Time& t = v.time();
  switch (item.kind) {
    case Item::Literal:
    case Item::Space:
      out += item.text;
      return true;
    case Item::Numeric: {
      const NumLayout layout = num_layout(item.num);
      // Hour 0 shows as 12 and hour 13 as 1.
      const unsigned h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
      switch (item.num) {
        case Num::Year:
          // Outside 0 to 9999, an explicit sign and at least four digits are written: -44 gives
          // "-0044" and 12345 gives "+12345".
          if (d.year() >= 0 && d.year() <= 9999) write_number(out, d.year(), 4, item.pad);
          else {
            out += d.year() < 0 ? '-' : '+';
            write_number(out, std::abs(static_cast<std::int64_t>(d.year())), 4, Pad::Zero);
          }
          return true;
        case Num::Century: {
          const std::int64_t y = d.year();
          // Rounds toward minus infinity for negative years: -1 gives -1, -101 gives -2 and 1999
          // gives 19.
          write_number(out, y >= 0 ? y / 100 : -((-y + 99) / 100), 2, item.pad);
          return true;
        }
        // Kept in 0 to 99 for negative years: -1 gives 99.
        case Num::YearOfCentury: write_number(out, ((d.year() % 100) + 100) % 100, 2, item.pad); return true;
        case Num::Month: write_number(out, d.month(), layout.width, item.pad); return true;
        case Num::Day: write_number(out, d.day(), layout.width, item.pad); return true;
        case Num::Ordinal: write_number(out, d.ordinal(), layout.width, item.pad); return true;
        case Num::WeekdayFromMonday: write_number(out, d.weekday() + 1, 1, item.pad); return true;
        // The two weekday numbers differ only at weekday() == 6: 7 counting from Monday, 0
        // counting from Sunday.
        case Num::WeekdayFromSunday: write_number(out, (d.weekday() + 1) % 7, 1, item.pad); return true;
        case Num::Hour: write_number(out, t.hour(), layout.width, item.pad); return true;
        case Num::Hour12: write_number(out, h12, layout.width, item.pad); return true;
        case Num::Minute: write_number(out, t.minute(), layout.width, item.pad); return true;
        case Num::Second: write_number(out, t.second(), layout.width, item.pad); return true;
        case Num::Micro: write_fraction(out, t.nanosecond(), 6, false); return true;
        case Num::Timestamp:
          // Subtracting the offset: with an offset of +3600 s, the number is 3600 less than the
          // local value's timestamp.
          write_number(out, v.timestamp() - (offset ? offset->seconds() : 0), 1, Pad::None);
          return true;
      }
      // A Num value not handled above makes the item unwritable.
      return false;
    }
    case Item::Fixed:
      switch (item.fix) {
        // Months are indexed from 1; the short name is the first three characters of the long one.
        case Fix::ShortMonth: out += kMonths[d.month() - 1].substr(0, 3); return true;
        case Fix::LongMonth: out += kMonths[d.month() - 1]; return true;
        case Fix::ShortWeekday: out += kWeekdays[d.weekday()].substr(0, 3); return true;
        case Fix::LongWeekday: out += kWeekdays[d.weekday()]; return true;
        case Fix::UpperAmPm: out += t.hour() < 12 ? "AM" : "PM"; return true;
        case Fix::LowerAmPm: out += t.hour() < 12 ? "am" : "pm"; return true;
        case Fix::NanoAuto: {
          const std::uint32_t ns = t.nanosecond();
          if (ns == 0) return true;
          // Nothing is written at zero; otherwise the fewest of 3, 6 or 9 digits that lose
          // nothing: 250'000'000 gives ".250" and 1000 gives ".000001".
          write_fraction(out, ns, ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9, true);
          return true;
        }
        case Fix::Nano3: write_fraction(out, t.nanosecond(), 3, true); return true;
        case Fix::Nano6: write_fraction(out, t.nanosecond(), 6, true); return true;
        case Fix::Nano9: write_fraction(out, t.nanosecond(), 9, true); return true;
        case Fix::Nano3NoDot: write_fraction(out, t.nanosecond(), 3, false); return true;
        case Fix::Nano6NoDot: write_fraction(out, t.nanosecond(), 6, false); return true;
        case Fix::Nano9NoDot: write_fraction(out, t.nanosecond(), 9, false); return true;
        case Fix::Offset:
          if (!offset) return false;
          out += offset->to_text(false);
          return true;
        case Fix::OffsetColon:
        // OffsetName writes the same text as OffsetColon.
        case Fix::OffsetName:
          if (!offset) return false;
          out += offset->to_text(true);
          return true;
      }
      return false;
  }
  return false;
}

}  // namespace

Result<std::string> format(const DateTime& value, std::string_view f, std::optional<FixedOffset> offset) {
  std::string out;
  const Walk w = walk(f, [&](const Item& item) { return write_item(out, item, value, offset); });
  // The partly written output is dropped.
  if (w != Walk::Done) return fail(kBadFormat);
  return out;
}

Result<std::string> format(const OffsetDateTime& value, std::string_view f) {
  return format(value.local(), f, value.offset());
}


}  // namespace kiv::util
