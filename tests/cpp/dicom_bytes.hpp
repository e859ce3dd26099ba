// Hand-encoded DICOM bytes for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::testing {

inline std::string u16le(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string u32le(std::uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }

// Explicit VR little endian element; `long_form` VRs take the 12-byte header.
inline std::string explicit_le(std::uint16_t g, std::uint16_t e, std::string_view vr,
                               std::string_view value, bool long_form = false) {
  std::string out = u16le(g) + u16le(e) + std::string(vr);
  if (long_form) out += std::string(2, '\0') + u32le(static_cast<std::uint32_t>(value.size()));
  else out += u16le(static_cast<std::uint16_t>(value.size()));
  return out + std::string(value);
}

inline std::string implicit_le(std::uint16_t g, std::uint16_t e, std::string_view value) {
  return u16le(g) + u16le(e) + u32le(static_cast<std::uint32_t>(value.size())) + std::string(value);
}

// Item tags: (FFFE,E000) with `length`, delimiters with 0.
inline std::string item(std::uint32_t length) { return u16le(0xFFFE) + u16le(0xE000) + u32le(length); }
inline std::string item_end() { return u16le(0xFFFE) + u16le(0xE00D) + u32le(0); }
inline std::string sequence_end() { return u16le(0xFFFE) + u16le(0xE0DD) + u32le(0); }

// A Part 10 file: preamble, "DICM", a meta group naming `ts`, then `body`.
inline std::string part10(std::string_view ts, std::string_view body) {
  std::string uid(ts);
  if (uid.size() % 2) uid += '\0';
  // UIDs are padded to even length with a NUL (a string_view of a literal
  // would stop at it: hence the lengths).
  std::string meta = explicit_le(0x0002, 0x0002, "UI", std::string_view("1.2.840.10008.5.1.4.1.1.2\0", 26)) +
                     explicit_le(0x0002, 0x0003, "UI", std::string_view("1.2.3.4\0", 8)) +
                     explicit_le(0x0002, 0x0010, "UI", uid);
  std::string group_length = explicit_le(0x0002, 0x0000, "UL", u32le(static_cast<std::uint32_t>(meta.size())));
  return std::string(128, '\0') + "DICM" + group_length + meta + std::string(body);
}

}  // namespace kiv::testing
