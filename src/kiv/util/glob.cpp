#include "kiv/util/glob.hpp"

#include <fmt/format.h>

#include "kiv/util/text.hpp"

namespace kiv::util {
namespace {

struct Char {
  char32_t cp;
  std::size_t offset;  // byte offset in the text
};

// Code points of `s` with their byte offsets; an invalid byte only ever
// matches the same byte.
std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = next_utf8_char(s, i);
    out.push_back({c.code_point, i});
    i += c.length;
  }
  return out;
}

using Token = Glob::Token;
using Kind = Token::Kind;

Token token(Kind kind, char32_t literal = 0) {
  Token t;
  t.kind = kind;
  t.literal = literal;
  return t;
}

bool is_slash(const Token& t) { return t.kind == Kind::Literal && t.literal == U'/'; }

// Parses the class whose "[" is at chars[i]; returns the index after "]".
Result<std::size_t> parse_class(const std::vector<Char>& chars, std::size_t i,
                                std::string_view pattern, Token& out) {
  const std::size_t open = chars[i].offset;
  out.kind = Kind::Class;
  ++i;
  if (i < chars.size() && chars[i].cp == U'!') {
    out.negated = true;
    ++i;
  }
  bool first = true;
  for (; i < chars.size(); first = false) {
    const char32_t lo = chars[i].cp;
    if (lo == U']' && !first) return i + 1;
    // "a-z"; a "-" first or last in the class stands for itself.
    if (i + 2 < chars.size() && chars[i + 1].cp == U'-' && chars[i + 2].cp != U']') {
      const char32_t hi = chars[i + 2].cp;
      if (hi < lo) {
        const std::size_t end =
            i + 3 < chars.size() ? chars[i + 3].offset : pattern.size();
        return fail(fmt::format("invalid range '{}' in character class at offset {}",
                                pattern.substr(chars[i].offset, end - chars[i].offset),
                                chars[i].offset));
      }
      out.ranges.emplace_back(lo, hi);
      i += 3;
    } else {
      out.ranges.emplace_back(lo, lo);
      i += 1;
    }
  }
  return fail(fmt::format("unclosed character class at offset {}", open));
}

bool in_class(const Token& t, char32_t c) {
  bool found = false;
  for (const auto& [lo, hi] : t.ranges)
    if (c >= lo && c <= hi) {
      found = true;
      break;
    }
  return found != t.negated;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  const std::vector<Char> chars = decode(pattern);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i].cp;
    if (c == U'?') {
      tokens.push_back(token(Kind::AnyChar));
      ++i;
    } else if (c == U'[') {
      Token t;
      i = KIV_TRY(parse_class(chars, i, pattern, t));
      tokens.push_back(std::move(t));
    } else if (c == U'*') {
      std::size_t run = 0;
      while (i + run < chars.size() && chars[i + run].cp == U'*') ++run;
      const std::size_t offset = chars[i].offset;
      if (run > 2) return fail(fmt::format("too many '*' in a row at offset {}", offset));
      if (run == 1) {
        tokens.push_back(token(Kind::Star));
        ++i;
        continue;
      }
      // "**" spans directories, so it must be a path component of its own.
      const bool starts_component =
          tokens.empty() || is_slash(tokens.back()) || tokens.back().kind == Kind::AnyDirs;
      const std::size_t next = i + 2;
      if (starts_component && next == chars.size()) {
        tokens.push_back(token(Kind::AnyRest));
        i = next;
      } else if (starts_component && chars[next].cp == U'/') {
        tokens.push_back(token(Kind::AnyDirs));
        i = next + 1;
      } else {
        return fail(fmt::format(
            "recursive wildcard '**' must be a whole path component at offset {}", offset));
      }
    } else {
      tokens.push_back(token(Kind::Literal, c));
      ++i;
    }
  }
  return Glob(std::string(pattern), std::move(tokens));
}

bool Glob::matches(std::string_view name) const {
  std::vector<Char> decoded = decode(name);
  std::vector<char32_t> s;
  s.reserve(decoded.size());
  for (const Char& c : decoded) s.push_back(c.cp);
  const std::size_t n = s.size();

  // next[p]: the tokens after the current one match s[p..]. Filled from the
  // last token back to the first, which keeps the work at tokens × chars
  // whatever the number of stars.
  std::vector<char> next(n + 1, 0), row(n + 1, 0);
  next[n] = 1;
  for (std::size_t t = tokens_.size(); t-- > 0;) {
    const Token& tok = tokens_[t];
    row[n] = (tok.kind == Kind::Star || tok.kind == Kind::AnyRest ||
              tok.kind == Kind::AnyDirs) && next[n];
    if (tok.kind == Kind::AnyRest) row[n] = 1;
    bool slash_then_rest = false;  // for AnyDirs: some "/" at q >= p with next[q+1]
    for (std::size_t p = n; p-- > 0;) {
      switch (tok.kind) {
        case Kind::Literal: row[p] = s[p] == tok.literal && next[p + 1]; break;
        case Kind::AnyChar: row[p] = next[p + 1]; break;
        case Kind::Class: row[p] = in_class(tok, s[p]) && next[p + 1]; break;
        case Kind::Star: row[p] = next[p] || row[p + 1]; break;
        case Kind::AnyRest: row[p] = 1; break;
        case Kind::AnyDirs:
          if (s[p] == U'/' && next[p + 1]) slash_then_rest = true;
          row[p] = next[p] || slash_then_rest;
          break;
      }
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

}  // namespace kiv::util
