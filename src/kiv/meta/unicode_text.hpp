// UTF-8 helpers for metadata texts: characters rather than bytes, and
// Unicode white space (White_Space property) rather than ASCII only.
#pragma once

#include <cstddef>
#include <string_view>

#include "kiv/util/text.hpp"

namespace kiv::meta {

using util::Utf8Char;
// The character starting at byte `pos` (< s.size()); U+FFFD, one byte long,
// for a byte that starts no valid character.
Utf8Char decode_utf8(std::string_view s, std::size_t pos);

bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view s);
// True when the text is empty or only white space.
bool is_blank(std::string_view s);
// The first `n` characters.
std::string_view first_chars(std::string_view s, std::size_t n);
// `pos` is the end of the text or not inside a multi-byte character.
bool is_char_boundary(std::string_view s, std::size_t pos);

}  // namespace kiv::meta
