#include "kiv/meta/unicode_text.hpp"

namespace kiv::meta {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
  constexpr Utf8Char kInvalid{0xFFFD, 1};
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return {c, 1};
  std::size_t extra;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
  else return kInvalid;
  if (s.size() - pos <= extra) return kInvalid;
  for (std::size_t k = 1; k <= extra; ++k) {
    if (!is_continuation(s[pos + k])) return kInvalid;
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return {cp, extra + 1};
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
    if (ch.length != s.size() - start || !is_unicode_space(ch.code_point)) break;
    s.remove_suffix(ch.length);
  }
  return s;
}

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos += decode_utf8(s, pos).length;
  return s.substr(0, pos);
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos >= s.size() || !is_continuation(s[pos]);
}

}  // namespace kiv::meta
