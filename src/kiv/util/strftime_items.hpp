// The items of a strftime-style format, shared by the writer and the reader
// of strftime.hpp; not for use elsewhere.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

#include "kiv/util/text.hpp"

namespace kiv::util::strftime_detail {

inline constexpr const char* kBadFormat = "bad or unsupported format string";

inline constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

enum class Num {
  Year, Century, YearOfCentury, Month, Day, Ordinal, WeekdayFromMonday, WeekdayFromSunday,
  Hour, Hour12, Minute, Second, Micro, Timestamp,
};
enum class Fix {
  ShortMonth, LongMonth, ShortWeekday, LongWeekday, UpperAmPm, LowerAmPm,
  NanoAuto, Nano3, Nano6, Nano9, Nano3NoDot, Nano6NoDot, Nano9NoDot,
  Offset, OffsetColon, OffsetName,
};
enum class Pad { None, Zero, Space };

struct Item {
  enum Kind { Literal, Space, Numeric, Fixed } kind;
  std::string_view text{};  // Literal, Space
  Num num{};
  Pad pad = Pad::Zero;
  Fix fix{};
};

struct NumLayout {
  int width;
  Pad pad;
};

inline NumLayout num_layout(Num n) {
  switch (n) {
    case Num::Year: return {4, Pad::Zero};
    case Num::Ordinal: return {3, Pad::Zero};
    case Num::WeekdayFromMonday:
    case Num::WeekdayFromSunday: return {1, Pad::Zero};
    case Num::Micro: return {6, Pad::Zero};
    case Num::Timestamp: return {1, Pad::None};
    default: return {2, Pad::Zero};
  }
}

inline Item numeric(Num n, Pad pad) { return Item{Item::Numeric, {}, n, pad, {}}; }
inline Item numeric(Num n) { return numeric(n, num_layout(n).pad); }
inline Item fixed(Fix f) { return Item{Item::Fixed, {}, {}, Pad::Zero, f}; }
inline Item literal(std::string_view s) { return Item{Item::Literal, s, {}, Pad::Zero, {}}; }

enum class Walk { Done, Stopped, BadFormat };

// Hands the items of a format to `emit` one by one, without building a list;
// stops early when `emit` returns false.
template <class Emit>
Walk walk(std::string_view f, Emit&& emit) {
  struct Out {
    Emit& emit;
    bool ok = true;
    void push_back(const Item& item) { ok = ok && emit(item); }
    void insert(std::initializer_list<Item> items) {
      for (const Item& item : items) push_back(item);
    }
  } out{emit};
  std::size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      std::size_t j = i;
      const bool space = is_space(f[i]);
      while (j < f.size() && f[j] != '%' && is_space(f[j]) == space) ++j;
      out.push_back(Item{space ? Item::Space : Item::Literal, f.substr(i, j - i), {}, Pad::Zero, {}});
      if (!out.ok) return Walk::Stopped;
      i = j;
      continue;
    }
    if (++i >= f.size()) return Walk::BadFormat;
    std::optional<Pad> pad;
    if (f[i] == '-' || f[i] == '_' || f[i] == '0') {
      pad = f[i] == '-' ? Pad::None : f[i] == '_' ? Pad::Space : Pad::Zero;
      if (++i >= f.size()) return Walk::BadFormat;
    }
    auto num = [&](Num n) { out.push_back(numeric(n, pad.value_or(num_layout(n).pad))); };
    auto spaced = [&](Num n) { out.push_back(numeric(n, pad.value_or(Pad::Space))); };
    const char c = f[i++];
    switch (c) {
      case 'Y': num(Num::Year); break;
      case 'C': num(Num::Century); break;
      case 'y': num(Num::YearOfCentury); break;
      case 'm': num(Num::Month); break;
      case 'd': num(Num::Day); break;
      case 'e': spaced(Num::Day); break;
      case 'j': num(Num::Ordinal); break;
      case 'u': num(Num::WeekdayFromMonday); break;
      case 'w': num(Num::WeekdayFromSunday); break;
      case 'H': num(Num::Hour); break;
      case 'k': spaced(Num::Hour); break;
      case 'I': num(Num::Hour12); break;
      case 'l': spaced(Num::Hour12); break;
      case 'M': num(Num::Minute); break;
      case 'S': num(Num::Second); break;
      case 'f': num(Num::Micro); break;
      case 's': num(Num::Timestamp); break;
      case 'b': case 'h': out.push_back(fixed(Fix::ShortMonth)); break;
      case 'B': out.push_back(fixed(Fix::LongMonth)); break;
      case 'a': out.push_back(fixed(Fix::ShortWeekday)); break;
      case 'A': out.push_back(fixed(Fix::LongWeekday)); break;
      case 'p': out.push_back(fixed(Fix::UpperAmPm)); break;
      case 'P': out.push_back(fixed(Fix::LowerAmPm)); break;
      case 'z': out.push_back(fixed(Fix::Offset)); break;
      case 'Z': out.push_back(fixed(Fix::OffsetName)); break;
      case 'n': out.push_back(Item{Item::Space, "\n", {}, Pad::Zero, {}}); break;
      case 't': out.push_back(Item{Item::Space, "\t", {}, Pad::Zero, {}}); break;
      case '%': out.push_back(literal("%")); break;
      case 'F':
        out.insert({numeric(Num::Year), literal("-"), numeric(Num::Month), literal("-"),
                               numeric(Num::Day)});
        break;
      case 'D': case 'x':
        out.insert({numeric(Num::Month), literal("/"), numeric(Num::Day), literal("/"),
                               numeric(Num::YearOfCentury)});
        break;
      case 'T': case 'X':
        out.insert({numeric(Num::Hour), literal(":"), numeric(Num::Minute), literal(":"),
                               numeric(Num::Second)});
        break;
      case 'R':
        out.insert({numeric(Num::Hour), literal(":"), numeric(Num::Minute)});
        break;
      case 'r':
        out.insert({numeric(Num::Hour12), literal(":"), numeric(Num::Minute), literal(":"),
                               numeric(Num::Second), Item{Item::Space, " ", {}, Pad::Zero, {}},
                               fixed(Fix::UpperAmPm)});
        break;
      case 'v':
        out.insert({numeric(Num::Day, Pad::Space), literal("-"), fixed(Fix::ShortMonth),
                               literal("-"), numeric(Num::Year)});
        break;
      case 'c': {
        const Item space{Item::Space, " ", {}, Pad::Zero, {}};
        out.insert({fixed(Fix::ShortWeekday), space, fixed(Fix::ShortMonth), space,
                               numeric(Num::Day, Pad::Space), space, numeric(Num::Hour), literal(":"),
                               numeric(Num::Minute), literal(":"), numeric(Num::Second), space,
                               numeric(Num::Year)});
        break;
      }
      case ':':
        if (i >= f.size() || f[i] != 'z') return Walk::BadFormat;
        ++i;
        out.push_back(fixed(Fix::OffsetColon));
        break;
      case '.': {
        if (i < f.size() && f[i] == 'f') {
          ++i;
          out.push_back(fixed(Fix::NanoAuto));
          break;
        }
        if (i + 1 >= f.size() || f[i + 1] != 'f') return Walk::BadFormat;
        const char d = f[i];
        i += 2;
        if (d == '3') out.push_back(fixed(Fix::Nano3));
        else if (d == '6') out.push_back(fixed(Fix::Nano6));
        else if (d == '9') out.push_back(fixed(Fix::Nano9));
        else return Walk::BadFormat;
        break;
      }
      case '3': case '6': case '9':
        if (i >= f.size() || f[i] != 'f') return Walk::BadFormat;
        ++i;
        out.push_back(fixed(c == '3' ? Fix::Nano3NoDot : c == '6' ? Fix::Nano6NoDot : Fix::Nano9NoDot));
        break;
      default:
        return Walk::BadFormat;
    }
    if (!out.ok) return Walk::Stopped;
  }
  return Walk::Done;
}


}  // namespace kiv::util::strftime_detail
