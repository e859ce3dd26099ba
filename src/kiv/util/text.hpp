// Small text helpers shared by the layers.
//
//   util::trim("  a b ")          // "a b"
//   util::is_ascii_digit('7')     // true, in every locale
#pragma once

#include <cstddef>
#include <string_view>

namespace kiv::util {

// One character of UTF-8 text and the bytes it takes.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // at least 1
};

// A byte that starts no valid character (a stray or cut-short sequence, an
// overlong form, a surrogate, a value past U+10FFFF) is read alone as this
// plus the byte: outside the code point range, so it equals only itself.
inline constexpr char32_t INVALID_UTF8_BASE = 0x110000;

// The character starting at byte `pos` (< s.size()).
Utf8Char next_utf8_char(std::string_view s, std::size_t pos);

inline bool is_invalid_utf8(const Utf8Char& c) { return c.code_point >= INVALID_UTF8_BASE; }

bool is_valid_utf8(std::string_view s);

// ASCII character classes and case, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Removes the padding DICOM values carry at their end (spaces and NULs).
inline std::string_view trim_trailing_padding(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Calls `f` with each piece of `s` between separators, in order: one piece
// for text without any, empty pieces included ("a,,b" at ',' gives "a", "", "b").
template <class F>
void for_each_piece(std::string_view s, char separator, F f) {
  for (std::size_t start = 0;;) {
    const std::size_t cut = s.find(separator, start);
    f(s.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return;
    start = cut + 1;
  }
}

inline bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace kiv::util
