// File-name patterns: compile once, match many names.
//
//   auto g = util::Glob::compile("**/*.dcm");    // Result<Glob>
//   if (!g) return fail(g.error());              // "unclosed character class at offset 3"
//   g->matches("a/b/x.dcm");                     // true
//
// The whole name must match. "?" is one character, "*" any run of
// characters ("/" and a leading "." included), "**" any run of directories
// and may only stand as a whole path component ("**/x", "a/**/b", "a/**").
// "[a-z]" is one character of the class, "[!a-z]" one outside it; "]"
// right after the opening "[" or "[!" belongs to the class, so "[]]" and
// "[*]" match a literal "]" and "*". There is no escape character.
// Matching is case-sensitive and counts Unicode characters, not bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/util/result.hpp"

namespace kiv::util {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view name) const;
  const std::string& pattern() const { return pattern_; }

 private:
  // A run of literal characters is one token, and every token is a few
  // bytes, so that a pattern costs a small multiple of its length.
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyChar, Class, Star, AnyDirs, AnyRest };
    Kind kind = Kind::Literal;
    bool negated = false;     // Class: "[!...]"
    std::uint32_t begin = 0;  // Literal: its characters in literals_; Class: its ranges in ranges_
    std::uint32_t end = 0;
  };

  Glob() = default;
  bool in_class(const Token& t, char32_t c) const;

  std::string pattern_;
  std::vector<Token> tokens_;
  std::u32string literals_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;  // inclusive
};

}  // namespace kiv::util
