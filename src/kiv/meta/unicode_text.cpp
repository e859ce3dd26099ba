/*
 * Character-level helpers over UTF-8 byte strings. Each one decodes through decode_utf8, which
 * turns any invalid byte into one U+FFFD of length one. Every loop therefore advances at least one
 * byte and never stops on bad input.
 */
#include "kiv/meta/unicode_text.hpp"

namespace kiv::meta {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
  const Utf8Char c = util::next_utf8_char(s, pos);
  if (util::is_invalid_utf8(c)) return {0xFFFD, 1};
  return c;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char ch = decode_utf8(s, 0);
    if (!is_unicode_space(ch.code_point)) break;
    s.remove_prefix(ch.length);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(s[start])) --start;
    const Utf8Char ch = decode_utf8(s, start);
    // Trimming stops at a last character that is invalid or does not end exactly at the end of the
    // text.
    if (ch.length != s.size() - start || !is_unicode_space(ch.code_point)) break;
    s.remove_suffix(ch.length);
  }
  return s;
}

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // Each invalid byte counts as one character.
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos += decode_utf8(s, pos).length;
  return s.substr(0, pos);
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos >= s.size() || !is_continuation(s[pos]);
}

}  // namespace kiv::meta
