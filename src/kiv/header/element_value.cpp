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
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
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
  std::memcpy(&u, bytes.data() + at, sizeof u);
  if (big_endian != (std::endian::native == std::endian::big)) u = std::byteswap(u);
  return std::bit_cast<T>(u);
}

template <class T, class Out>
bool load_all(std::string_view bytes, bool big_endian, Out&& out) {
  if (bytes.size() % sizeof(T) != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(T)) out(load<T>(bytes, at, big_endian));
  return true;
}

template <class T>
DicomValue one_or_many(std::vector<T> values) {
  if (values.empty()) return DicomValue::null();
  if (values.size() == 1) return DicomValue(DicomValue::Storage(std::move(values.front())));
  return DicomValue(DicomValue::Storage(std::move(values)));
}

DicomValue int_value(const Element& e, bool big_endian) {
  std::vector<std::int64_t> out;
  auto push = [&](auto v) { out.push_back(static_cast<std::int64_t>(v)); };
  const std::string_view bytes = e.value.view();
  bool ok = true;
  switch (e.vr) {
    case VR::IS:
      for_each_component(bytes, [&](std::string_view c) {
        auto v = parse_int(c);
        if (v) out.push_back(*v); else ok = false;
      });
      break;
    case VR::SS: ok = load_all<std::int16_t>(bytes, big_endian, push); break;
    case VR::US: ok = load_all<std::uint16_t>(bytes, big_endian, push); break;
    case VR::SL: ok = load_all<std::int32_t>(bytes, big_endian, push); break;
    case VR::UL: ok = load_all<std::uint32_t>(bytes, big_endian, push); break;
    default: ok = false;
  }
  if (!ok) return DicomValue::unsupported("Invalid int value");
  return one_or_many(std::move(out));
}

DicomValue float_value(const Element& e, bool big_endian) {
  std::vector<double> out;
  auto push = [&](auto v) { out.push_back(static_cast<double>(v)); };
  const std::string_view bytes = e.value.view();
  bool ok = true;
  switch (e.vr) {
    case VR::DS:
      for_each_component(bytes, [&](std::string_view c) {
        auto v = parse_float(c);
        if (v) out.push_back(*v); else ok = false;
      });
      break;
    case VR::FL: ok = load_all<float>(bytes, big_endian, push); break;
    case VR::FD: ok = load_all<double>(bytes, big_endian, push); break;
    default: ok = false;
  }
  if (!ok) return DicomValue::unsupported("Invalid float value");
  return one_or_many(std::move(out));
}

template <class T>
bool binary_texts(std::string_view bytes, bool big_endian, std::vector<std::string>& out) {
  return load_all<T>(bytes, big_endian, [&](T v) {
    if constexpr (std::is_floating_point_v<T>) out.push_back(util::float_text(v));
    else out.push_back(std::to_string(v));
  });
}

// Calls f with each value of a text element: the whole value decoded first
// (in some multi-byte sets a character's second byte is 0x5C, the value
// separator), then split at "\\", trailing padding removed.
template <class F>
void for_each_text_value(const Element& e, const dicom::CharacterSet& charset, F f) {
  const std::string text = charset.decode(e.value.view(), e.vr);
  auto each = [&](std::string_view part) {
    part = util::trim_trailing_padding(part);
    // Empty trailing component groups of a name carry nothing: "A^B==" is "A^B".
    if (e.vr == VR::PN)
      while (part.ends_with('=')) part.remove_suffix(1);
    f(part);
  };
  if (dicom::is_single_valued_text(e.vr)) each(text);
  else for_each_component(text, each);
}

}  // namespace

dicom::CharacterSet charset_of(const dicom::DataSet& dataset) {
  const Element* cs = dataset.find(dicom::tags::SpecificCharacterSet);
  return cs ? dicom::CharacterSet::from_value(cs->value.view()) : dicom::CharacterSet();
}

Result<std::vector<std::string>> element_texts(const Element& e, const dicom::CharacterSet& charset,
                                               bool big_endian) {
  if (e.is_sequence() || e.is_encapsulated()) return fail("not a primitive value");
  const std::string_view bytes = e.value.view();
  std::vector<std::string> out;
  bool ok = true;
  if (dicom::is_text(e.vr)) {
    for_each_text_value(e, charset, [&](std::string_view part) { out.emplace_back(part); });
    return out;
  }
  switch (e.vr) {
    case VR::AT:
      if (bytes.size() % 4 != 0) return fail("AT value length is not a multiple of 4");
      for (std::size_t at = 0; at < bytes.size(); at += 4)
        out.push_back(dicom::to_string(dicom::Tag(load<std::uint16_t>(bytes, at, big_endian),
                                                  load<std::uint16_t>(bytes, at + 2, big_endian))));
      return out;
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
  if (!ok) return fail(fmt::format("{} value length {} is not a multiple of {}",
                                   dicom::vr_code(e.vr), bytes.size(), dicom::binary_value_size(e.vr)));
  return out;
}

DicomValue element_value(const Element& element, const dicom::CharacterSet& charset, bool big_endian) {
  if (element.is_sequence()) return DicomValue::unsupported("Sequence not supported");
  // A value stored as UN of a tag the dictionary knows converts as its VR.
  Element known;
  const bool retype = element.vr == VR::UN && !element.is_encapsulated() &&
                      dicom::lookup_tag(element.tag) != nullptr;
  if (retype) {
    known.tag = element.tag;
    known.vr = dicom::implicit_vr(element.tag);
    known.length = element.length;
    known.value = dicom::Bytes(element.value.view());
  }
  const Element& e = retype ? known : element;
  if (!e.is_encapsulated() && e.value.empty()) return DicomValue::null();
  switch (e.vr) {
    case VR::IS: case VR::SL: case VR::SS: case VR::UL: case VR::US:
      return int_value(e, big_endian);
    case VR::FL: case VR::FD: case VR::DS:
      return float_value(e, big_endian);
    default: {
      auto texts = element_texts(e, charset, big_endian);
      if (!texts) return DicomValue::unsupported("Invalid string value");
      return one_or_many(std::move(*texts));
    }
  }
}

namespace {

// Decimal text of a value below 65536, two digits at a time: the bytes and
// words of pixel data go through here.
char* write_small_uint(char* p, std::uint32_t v) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) t[2 * i] = char('0' + i / 10), t[2 * i + 1] = char('0' + i % 10);
    return t;
  }();
  const int digits = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  char* q = p + digits;  // written backwards from the end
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
  return p + digits;
}

template <class T>
bool append_binary_text(std::string& out, std::string_view bytes, bool big_endian) {
  if (bytes.size() % sizeof(T) != 0) return false;
  const std::size_t n = bytes.size() / sizeof(T);
  if constexpr (std::is_floating_point_v<T>) {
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
    out.resize_and_overwrite(start + n * kWidest + 2, [&](char* data, std::size_t size) {
      char* p = data + start;
      char* const end = data + size;
      if (n > 1) *p++ = '[';
      for (std::size_t i = 0; i < n; ++i) {
        if (i) *p++ = ',', *p++ = ' ';
        const auto v = load<T>(bytes, i * sizeof(T), big_endian);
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
      if (!ok) out.resize(start), out += DicomValue::unsupported("Invalid string value").to_text();
      return;
    }
    if (dicom::is_text(e.vr) && e.vr != VR::IS && e.vr != VR::DS) {
      // The values joined as the list text form, without a list in between.
      std::size_t count = 0;
      for_each_text_value(e, charset, [&](std::string_view part) {
        out += count++ ? ", " : "";
        out += part;
      });
      if (count > 1) out.insert(start, 1, '['), out += ']';
      return;
    }
  }
  out += element_value(e, charset, big_endian).to_text();
}

std::string element_text(const Element& e, const dicom::CharacterSet& charset, bool big_endian) {
  std::string out;
  append_element_text(out, e, charset, big_endian);
  return out;
}

Result<DicomValue> get_dcm_value(const dicom::DataSet& dataset, dicom::Tag tag) {
  const Element* e = dataset.find(tag);
  if (!e) return fail(fmt::format("Missing element: no such data element {}", dicom::to_string(tag)));
  return element_value(*e, charset_of(dataset), dataset.big_endian);
}

}  // namespace kiv::header
