/*
 * Converts DICOM data elements into DicomValues, views and text. Each element is first described
 * as a Typed, either as stored or, for UN values of dictionary tags, with the dictionary VR.
 * int_view, float_view and text_views then parse its bytes into the vectors of a ValueRoom, and
 * one_or_many picks Null, one value or a span. element_value moves those vectors into a
 * DicomValue, while append_element_text writes bulk binary and plain text values straight into a
 * string and sends every other element through element_value.
 */
#include "kiv/header/element_value.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/element_header.hpp"
#include "kiv/util/float_text.hpp"
#include "kiv/util/text.hpp"

namespace kiv::header {
namespace {

using dicom::Element;
using dicom::VR;

// Strips whitespace and NUL bytes at both ends, since padded number texts such as " 12" followed
// by a NUL would otherwise fail the full-length parse.
std::string_view trim_number_text(std::string_view s) {
  while (!s.empty() && (util::is_space(s.front()) || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (util::is_space(s.back()) || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Multi-valued text: the values between backslashes.
template <class F>
void for_each_component(std::string_view s, F f) {
  util::for_each_piece(s, '\\', f);
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  s = trim_number_text(s);
  // from_chars rejects a leading '+', so it is dropped here: "+12" parses to 12.
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The text must be non-empty and consumed entirely: "12a" or a number out of range gives
  // nullopt, which callers turn into an invalid value.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view s) {
  s = trim_number_text(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  double v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Binary values of the data set's byte order.
template <class T>
T load(std::string_view bytes, std::size_t at, bool big_endian) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
            std::conditional_t<sizeof(T) == 2, std::uint16_t,
            std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  U u;
  // memcpy reads unaligned bytes; the caller guarantees that at + sizeof(T) fits within bytes.
  std::memcpy(&u, bytes.data() + at, sizeof u);
  // Swapped only when the data set's byte order differs from the machine's, then reinterpreted as
  // T, so floats and signed values keep their bits.
  if (big_endian != (std::endian::native == std::endian::big)) u = std::byteswap(u);
  return std::bit_cast<T>(u);
}

template <class T, class Out>
bool load_all(std::string_view bytes, bool big_endian, Out&& out) {
  // A length that is not a whole number of values fails before anything is read, which keeps every
  // load in range; an empty value succeeds without calling out.
  if (bytes.size() % sizeof(T) != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(T)) out(load<T>(bytes, at, big_endian));
  return true;
}

// An element as its value converts: a value stored as UN of a tag the
// dictionary knows takes the tag's VR (`as_known`), or as it is stored.
struct Typed {
  VR vr;
  std::string_view bytes;
  bool encapsulated;
  // Sequences and encapsulated pixel data have no primitive value to convert.
  bool primitive() const { return vr != VR::SQ && !encapsulated; }
};

Typed as_stored(const Element& e) { return {e.vr, e.value.view(), e.is_encapsulated()}; }

Typed as_known(const Element& e) {
  Typed t = as_stored(e);
  // Only non-encapsulated UN values of tags the dictionary knows are retyped, to the VR an
  // implicit encoding gives the tag; UN values of unknown tags stay UN.
  if (t.vr == VR::UN && !t.encapsulated && dicom::lookup_tag(e.tag) != nullptr) t.vr = dicom::implicit_vr(e.tag);
  return t;
}

template <class T>
ValueView one_or_many(const std::vector<T>& values) {
  // A span over `values` needs that vector to outlive the view, which is why callers pass vectors
  // of the ValueRoom.
  if (values.empty()) return Null{};
  if (values.size() == 1) return ValueView(std::in_place_type<T>, values.front());
  return ValueView(std::in_place_type<std::span<const T>>, values);
}

ValueView int_view(const Typed& t, bool big_endian, std::vector<std::int64_t>& out) {
  out.clear();
  // Binary values of every width widen to int64, so a US of 65535 stays 65535.
  auto push = [&](auto v) { out.push_back(static_cast<std::int64_t>(v)); };
  bool ok = true;
  switch (t.vr) {
    case VR::IS:
      for_each_component(t.bytes, [&](std::string_view c) {
        auto v = parse_int(c);
        // One unparsable component makes the whole value invalid rather than being skipped.
        if (v) out.push_back(*v); else ok = false;
      });
      break;
    case VR::SS: ok = load_all<std::int16_t>(t.bytes, big_endian, push); break;
    case VR::US: ok = load_all<std::uint16_t>(t.bytes, big_endian, push); break;
    case VR::SL: ok = load_all<std::int32_t>(t.bytes, big_endian, push); break;
    case VR::UL: ok = load_all<std::uint32_t>(t.bytes, big_endian, push); break;
    default: ok = false;
  }
  if (!ok) return UnsupportedView{"Invalid int value"};
  return one_or_many(out);
}

ValueView float_view(const Typed& t, bool big_endian, std::vector<double>& out) {
  out.clear();
  auto push = [&](auto v) { out.push_back(static_cast<double>(v)); };
  bool ok = true;
  switch (t.vr) {
    case VR::DS:
      for_each_component(t.bytes, [&](std::string_view c) {
        auto v = parse_float(c);
        if (v) out.push_back(*v); else ok = false;
      });
      break;
    case VR::FL: ok = load_all<float>(t.bytes, big_endian, push); break;
    case VR::FD: ok = load_all<double>(t.bytes, big_endian, push); break;
    default: ok = false;
  }
  if (!ok) return UnsupportedView{"Invalid float value"};
  return one_or_many(out);
}

template <class T>
bool binary_texts(std::string_view bytes, bool big_endian, std::vector<std::string>& out) {
  return load_all<T>(bytes, big_endian, [&](T v) {
    // Integers, bytes included, use to_string, so an OB byte of 65 gives the text "65".
    if constexpr (std::is_floating_point_v<T>) out.push_back(util::float_text(v));
    else out.push_back(std::to_string(v));
  });
}

// The text of a value: its own bytes when decoding would leave them as they
// are (nothing above 0x7F, no escape: most values), otherwise their decoding,
// kept in `room`.
std::string_view decoded(std::string_view bytes, VR vr, const dicom::CharacterSet& charset, std::string& room) {
  // The common case is a view into the element's own bytes; a decoded view points into `room` and
  // is valid only until room's next use.
  if (dicom::CharacterSet::is_plain_ascii(bytes)) return bytes;
  room = charset.decode(bytes, vr);
  return room;
}

// Calls f with each value of a text element: the whole value decoded first
// (in some multi-byte sets a character's second byte is 0x5C, the value
// separator), then split at "\\", trailing padding removed.
template <class F>
void for_each_text_value(VR vr, std::string_view bytes, const dicom::CharacterSet& charset, std::string& room,
                         F f) {
  const std::string_view text = decoded(bytes, vr, charset, room);
  auto each = [&](std::string_view part) {
    part = util::trim_trailing_padding(part);
    // Empty trailing component groups of a name carry nothing: "A^B==" is "A^B".
    if (vr == VR::PN)
      while (part.ends_with('=')) part.remove_suffix(1);
    f(part);
  };
  // Single-valued text VRs are never split, so a backslash inside them stays part of the text.
  if (dicom::is_single_valued_text(vr)) each(text);
  else for_each_component(text, each);
}

// The value's texts into room.texts; texts of binary numbers are made in
// room.numbers, which is left empty otherwise. False on sequences,
// encapsulated pixel data and binary values of a length that does not
// divide into values.
bool text_views(const Typed& t, const dicom::CharacterSet& charset, bool big_endian, ValueRoom& room) {
  // Both lists are cleared because the room is reused from element to element.
  room.texts.clear();
  room.numbers.clear();
  if (!t.primitive()) return false;
  if (dicom::is_text(t.vr)) {
    for_each_text_value(t.vr, t.bytes, charset, room.text, [&](std::string_view part) { room.texts.push_back(part); });
    return true;
  }
  const std::string_view bytes = t.bytes;
  auto& out = room.numbers;
  bool ok = true;
  switch (t.vr) {
    case VR::AT:
      ok = bytes.size() % 4 == 0;
      // Each tag is two 16-bit words, group then element, each in the data set's byte order.
      for (std::size_t at = 0; ok && at < bytes.size(); at += 4)
        out.push_back(dicom::to_string(dicom::Tag(load<std::uint16_t>(bytes, at, big_endian),
                                                  load<std::uint16_t>(bytes, at + 2, big_endian))));
      break;
    case VR::OB: case VR::UN: ok = binary_texts<std::uint8_t>(bytes, big_endian, out); break;
    case VR::OW: case VR::US: ok = binary_texts<std::uint16_t>(bytes, big_endian, out); break;
    case VR::SS: ok = binary_texts<std::int16_t>(bytes, big_endian, out); break;
    case VR::OL: case VR::UL: ok = binary_texts<std::uint32_t>(bytes, big_endian, out); break;
    case VR::SL: ok = binary_texts<std::int32_t>(bytes, big_endian, out); break;
    case VR::OF: case VR::FL: ok = binary_texts<float>(bytes, big_endian, out); break;
    case VR::OD: case VR::FD: ok = binary_texts<double>(bytes, big_endian, out); break;
    case VR::OV: case VR::UV: ok = binary_texts<std::uint64_t>(bytes, big_endian, out); break;
    case VR::SV: ok = binary_texts<std::int64_t>(bytes, big_endian, out); break;
    default: ok = false;
  }
  if (!ok) return false;
  // room.texts become views into the strings of room.numbers, taken only after the last push_back
  // so that no reallocation can move them.
  room.texts.assign(out.begin(), out.end());
  return true;
}

}  // namespace

dicom::CharacterSet charset_of(const dicom::DataSet& dataset) {
  const Element* cs = dataset.find(dicom::tags::SpecificCharacterSet);
  // Without a SpecificCharacterSet element, the default-constructed CharacterSet is used.
  return cs ? dicom::CharacterSet::from_value(cs->value.view()) : dicom::CharacterSet();
}

Result<std::vector<std::string>> element_texts(const Element& e, const dicom::CharacterSet& charset,
                                               bool big_endian) {
  ValueRoom room;
  // as_stored, not as_known: a UN value keeps one text per byte even for a dictionary tag.
  const Typed t = as_stored(e);
  if (!text_views(t, charset, big_endian, room)) {
    // text_views gives no reason, so the failure is explained again from the Typed value, e.g. an
    // FL of 6 bytes is a length that is not a multiple of 4.
    if (!t.primitive()) return fail("not a primitive value");
    if (t.vr == VR::AT) return fail("AT value length is not a multiple of 4");
    return fail(fmt::format("{} value length {} is not a multiple of {}", dicom::vr_code(t.vr), t.bytes.size(),
                            dicom::binary_value_size(t.vr)));
  }
  // The texts of binary numbers are moved out; text values are copied from views into the
  // element's bytes or room.text.
  if (!dicom::is_text(t.vr)) return std::move(room.numbers);
  return std::vector<std::string>(room.texts.begin(), room.texts.end());
}

ValueView element_value_view(const Element& element, const dicom::CharacterSet& charset, bool big_endian,
                             ValueRoom& room) {
  if (element.is_sequence()) return UnsupportedView{"Sequence not supported"};
  const Typed t = as_known(element);
  // An empty non-encapsulated value is Null whatever its VR, so int_view and float_view never see
  // empty bytes.
  if (!t.encapsulated && t.bytes.empty()) return Null{};
  switch (t.vr) {
    // Integer VRs, the text IS included, become ints; DS joins the binary floats; any other VR,
    // OB, OW and AT among them, becomes texts.
    case VR::IS: case VR::SL: case VR::SS: case VR::UL: case VR::US:
      return int_view(t, big_endian, room.ints);
    case VR::FL: case VR::FD: case VR::DS:
      return float_view(t, big_endian, room.floats);
    default:
      if (!text_views(t, charset, big_endian, room)) return UnsupportedView{"Invalid string value"};
      return one_or_many(room.texts);
  }
}

DicomValue to_dicom_value(const ValueView& value) {
  struct Visitor {
    DicomValue operator()(std::int64_t v) const { return DicomValue::integer(v); }
    DicomValue operator()(double v) const { return DicomValue::floating(v); }
    DicomValue operator()(std::string_view v) const { return DicomValue::str(std::string(v)); }
    DicomValue operator()(std::span<const std::string_view> v) const {
      return DicomValue::str_list(std::vector<std::string>(v.begin(), v.end()));
    }
    DicomValue operator()(std::span<const std::int64_t> v) const {
      return DicomValue::int_list(std::vector<std::int64_t>(v.begin(), v.end()));
    }
    DicomValue operator()(std::span<const double> v) const {
      return DicomValue::float_list(std::vector<double>(v.begin(), v.end()));
    }
    DicomValue operator()(Null) const { return DicomValue::null(); }
    DicomValue operator()(UnsupportedView u) const { return DicomValue::unsupported(std::string(u.reason)); }
  };
  return std::visit(Visitor{}, value);
}

DicomValue element_value(const Element& element, const dicom::CharacterSet& charset, bool big_endian) {
  ValueRoom room;
  const ValueView view = element_value_view(element, charset, big_endian, room);
  // Lists are taken from the room rather than copied: a binary value can
  // hold millions of numbers.
  if (std::holds_alternative<std::span<const std::string_view>>(view) && !room.numbers.empty())
    return DicomValue::str_list(std::move(room.numbers));
  // The span alternatives appear only for two or more values, so the moved vector then holds
  // exactly the listed numbers; single values and Null go through to_dicom_value.
  if (std::holds_alternative<std::span<const std::int64_t>>(view)) return DicomValue::int_list(std::move(room.ints));
  if (std::holds_alternative<std::span<const double>>(view)) return DicomValue::float_list(std::move(room.floats));
  return to_dicom_value(view);
}

namespace {

// Decimal text of a value below 65536, two digits at a time: the bytes and
// words of pixel data go through here.
char* write_small_uint(char* p, std::uint32_t v) {
  // The strings "00" to "99", built at compile time; the pair for i starts at index 2*i.
  static constexpr auto kPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) t[2 * i] = char('0' + i / 10), t[2 * i + 1] = char('0' + i % 10);
    return t;
  }();
  // Precondition v < 100000: the length is counted first so that the digits can be written from
  // the end.
  const int digits = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  char* q = p + digits;  // written backwards from the end
  // Trace for 4321: four digits, "21" goes to places 2 and 3, v becomes 43, and the branch below
  // writes "43" to places 0 and 1.
  while (v >= 100) {
    q -= 2;
    q[0] = kPairs[2 * (v % 100)], q[1] = kPairs[2 * (v % 100) + 1];
    v /= 100;
  }
  if (v >= 10) {
    q[-2] = kPairs[2 * v], q[-1] = kPairs[2 * v + 1];
  } else {
    q[-1] = char('0' + v);
  }
  // Returns the position after the last digit, where the next character goes.
  return p + digits;
}

template <class T>
bool append_binary_text(std::string& out, std::string_view bytes, bool big_endian) {
  // A bad length leaves `out` untouched and returns false; the caller then writes the Unsupported
  // text.
  if (bytes.size() % sizeof(T) != 0) return false;
  const std::size_t n = bytes.size() / sizeof(T);
  if constexpr (std::is_floating_point_v<T>) {
    // One value is written bare and several in brackets, the same forms as a single DicomValue and
    // a list.
    if (n > 1) out += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ", ";
      util::append_float_text(out, load<T>(bytes, i * sizeof(T), big_endian));
    }
    if (n > 1) out += ']';
  } else {
    // Integers are written straight into room for the longest text of each
    // (its digits, a sign, the separator), since pixel data can hold millions
    // of them.
    constexpr std::size_t kWidest = std::numeric_limits<T>::digits10 + 1 + 1 + 2;
    const std::size_t start = out.size();
    // Sized for the worst case (each value at its widest plus two brackets), then cut to the
    // length actually written by the returned size; a uint8 value takes at most 6 places.
    out.resize_and_overwrite(start + n * kWidest + 2, [&](char* data, std::size_t size) {
      char* p = data + start;
      char* const end = data + size;
      if (n > 1) *p++ = '[';
      for (std::size_t i = 0; i < n; ++i) {
        if (i) *p++ = ',', *p++ = ' ';
        const auto v = load<T>(bytes, i * sizeof(T), big_endian);
      // Bytes and words go through the two-digit writer; wider integers go through to_chars,
      // bounded by end.
      if constexpr (sizeof(T) <= 2) p = write_small_uint(p, v);
      else p = std::to_chars(p, end, +v).ptr;
      }
      if (n > 1) *p++ = ']';
      return static_cast<std::size_t>(p - data);
    });
  }
  return true;
}

}  // namespace

void append_element_text(std::string& out, const Element& e, const dicom::CharacterSet& charset,
                         bool big_endian) {
  // The text must equal element_value(...).to_text(), so the fast path skips sequences, fragments,
  // empty values and UN values that element_value would retype; those take the slow way at the
  // end.
  if (!e.is_sequence() && !e.is_encapsulated() && !e.value.empty() &&
      !(e.vr == VR::UN && dicom::lookup_tag(e.tag) != nullptr)) {
    const std::size_t start = out.size();
    const std::string_view bytes = e.value.view();
    bool handled = true, ok = true;
    switch (e.vr) {
      case VR::OB: case VR::UN: ok = append_binary_text<std::uint8_t>(out, bytes, big_endian); break;
      case VR::OW: ok = append_binary_text<std::uint16_t>(out, bytes, big_endian); break;
      case VR::OL: ok = append_binary_text<std::uint32_t>(out, bytes, big_endian); break;
      case VR::OF: ok = append_binary_text<float>(out, bytes, big_endian); break;
      case VR::OD: ok = append_binary_text<double>(out, bytes, big_endian); break;
      case VR::OV: ok = append_binary_text<std::uint64_t>(out, bytes, big_endian); break;
      default: handled = false;
    }
    if (handled) {
      // A bad length discards the partial text and writes the same Unsupported text that
      // element_value gives for such a value.
      if (!ok) out.resize(start), out += DicomValue::unsupported("Invalid string value").to_text();
      return;
    }
    // IS and DS are left to element_value, whose parsed numbers are written in their own form,
    // e.g. "+5" as "5".
    if (dicom::is_text(e.vr) && e.vr != VR::IS && e.vr != VR::DS) {
      // The values joined as the list text form, without a list in between.
      std::size_t count = 0;
      std::string room;
      for_each_text_value(e.vr, bytes, charset, room, [&](std::string_view part) {
        out += count++ ? ", " : "";
        out += part;
      });
      // One value stays bare, and several are bracketed afterwards by inserting '[' at start; no
      // values append nothing, the same as Null's empty text.
      if (count > 1) out.insert(start, 1, '['), out += ']';
      return;
    }
  }
  // Everything else goes this way: binary US, SS, UL, SL, FL, FD and AT values, empty values,
  // sequences, encapsulated data and retyped UN values.
  out += element_value(e, charset, big_endian).to_text();
}

std::string element_text(const Element& e, const dicom::CharacterSet& charset, bool big_endian) {
  std::string out;
  append_element_text(out, e, charset, big_endian);
  return out;
}

Result<DicomValue> get_dcm_value(const dicom::DataSet& dataset, dicom::Tag tag) {
  const Element* e = dataset.find(tag);
  // Only the top level of the data set is searched; the message names the tag in its text form.
  if (!e) return fail(fmt::format("Missing element: no such data element {}", dicom::to_string(tag)));
  return element_value(*e, charset_of(dataset), dataset.big_endian);
}

}  // namespace kiv::header
