/*
 * Compiles a glob pattern into tokens and matches names against it code point by code point.
 * compile splits the pattern into literal runs, "?", classes, "*" and the two forms of "**".
 * Literal characters and class ranges go into shared arrays that each token indexes by a [begin,
 * end) pair. matches decodes the name, then fills one boolean row per token from the last token
 * backward, so cost stays at tokens times characters.
 */
#include "kiv/util/glob.hpp"

#include <optional>

#include <fmt/format.h>

#include "kiv/util/text.hpp"

namespace kiv::util {
namespace {

// The pattern's characters one at a time, with a few of lookahead; an
// invalid byte only ever matches the same byte.
class Chars {
 public:
  explicit Chars(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  std::size_t offset() const { return pos_; }
  // The character `k` places ahead, or nothing past the end.
  std::optional<char32_t> peek(std::size_t k = 0) const {
    // Walks k characters forward by their encoded lengths and stops at the end.
    std::size_t at = pos_;
    for (; k > 0 && at < s_.size(); --k) at += next_utf8_char(s_, at).length;
    if (at >= s_.size()) return std::nullopt;
    return next_utf8_char(s_, at).code_point;
  }
  std::size_t offset_after(std::size_t k) const {
    std::size_t at = pos_;
    for (; k > 0 && at < s_.size(); --k) at += next_utf8_char(s_, at).length;
    return at;
  }
  void skip(std::size_t k = 1) { pos_ = offset_after(k); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = next_utf8_char(s, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

}  // namespace

bool Glob::in_class(const Token& t, char32_t c) const {
  bool found = false;
  for (std::uint32_t r = t.begin; r < t.end; ++r)
    if (c >= ranges_[r].first && c <= ranges_[r].second) {
      found = true;
      break;
    }
  // negated flips the result, so a character outside every range matches "[!...]".
  return found != t.negated;
}

Result<Glob> Glob::compile(std::string_view pattern) {
  using Kind = Token::Kind;
  // Offsets are stored as uint32, so longer patterns are refused.
  if (pattern.size() > UINT32_MAX) return fail("pattern too long");
  Glob g;
  g.pattern_ = std::string(pattern);
  auto add = [&](Kind kind) { g.tokens_.push_back(Token{kind, false, 0, 0}); };
  auto ends_with_slash = [&] {
    const Token& t = g.tokens_.back();
    // "**" starts a component here only when the previous literal run ends in "/".
    return t.kind == Kind::Literal && g.literals_[t.end - 1] == U'/';
  };
  Chars chars(pattern);
  while (!chars.done()) {
    const char32_t c = *chars.peek();
    if (c == U'?') {
      add(Kind::AnyChar);
      chars.skip();
    } else if (c == U'[') {
      // "]" right after "[" or "[!" belongs to the class; "a-z" is a range,
      // and a "-" first or last stands for itself.
      const std::size_t open = chars.offset();
      Token t{Kind::Class, false, static_cast<std::uint32_t>(g.ranges_.size()), 0};
      chars.skip();
      if (chars.peek() == U'!') {
        t.negated = true;
        chars.skip();
      }
      bool closed = false;
      for (bool first = true; !chars.done(); first = false) {
        const char32_t lo = *chars.peek();
        // first lets "]" be a member: in "[]a]" the first "]" is a character and the second closes
        // the class.
        if (lo == U']' && !first) {
          chars.skip();
          closed = true;
          break;
        }
        const auto dash = chars.peek(1), hi = chars.peek(2);
        // "-" makes a range only when a character other than "]" follows, so "[a-]" holds "a" and
        // "-".
        if (dash == U'-' && hi && *hi != U']') {
          if (*hi < lo) {
            const std::size_t from = chars.offset();
            return fail(fmt::format("invalid range '{}' in character class at offset {}",
                                    pattern.substr(from, chars.offset_after(3) - from), from));
          }
          g.ranges_.emplace_back(lo, *hi);
          chars.skip(3);
        } else {
          g.ranges_.emplace_back(lo, lo);
          chars.skip();
        }
      }
      if (!closed) return fail(fmt::format("unclosed character class at offset {}", open));
      t.end = static_cast<std::uint32_t>(g.ranges_.size());
      g.tokens_.push_back(t);
    } else if (c == U'*') {
      const std::size_t offset = chars.offset();
      std::size_t run = 0;
      while (chars.peek(run) == U'*') ++run;
      // Three or more stars in a row are refused.
      if (run > 2) return fail(fmt::format("too many '*' in a row at offset {}", offset));
      if (run == 1) {
        add(Kind::Star);
        chars.skip();
        continue;
      }
      // "**" spans directories, so it must be a path component of its own.
      const bool starts_component =
          g.tokens_.empty() || ends_with_slash() || g.tokens_.back().kind == Kind::AnyDirs;
      const auto after = chars.peek(2);
      // "**" at the pattern's end becomes AnyRest, which matches any remainder.
      if (starts_component && !after) {
        add(Kind::AnyRest);
        chars.skip(2);
      } else if (starts_component && *after == U'/') {
        // The "/" goes with "**": "a/**/b" is a, "/", any directories, b.
        add(Kind::AnyDirs);
        chars.skip(3);
      } else {
        // Reached for cases such as "a**" or "**b".
        return fail(fmt::format("recursive wildcard '**' must be a whole path component at offset {}", offset));
      }
    } else {
      // Consecutive ordinary characters extend one Literal token, so "ab" is one token spanning
      // two entries of literals_.
      if (g.tokens_.empty() || g.tokens_.back().kind != Kind::Literal) {
        const auto at = static_cast<std::uint32_t>(g.literals_.size());
        g.tokens_.push_back(Token{Kind::Literal, false, at, at});
      }
      g.literals_.push_back(c);
      g.tokens_.back().end = static_cast<std::uint32_t>(g.literals_.size());
      chars.skip();
    }
  }
  return g;
}

bool Glob::matches(std::string_view name) const {
  using Kind = Token::Kind;
  const std::vector<char32_t> s = code_points(name);
  const std::size_t n = s.size();

  // next[p]: the tokens after the current one match s[p..]. Filled from the
  // last token back to the first, which keeps the work at tokens × chars
  // whatever the number of stars.
  std::vector<char> next(n + 1, 0), row(n + 1, 0);
  // Past the last token, only the empty remainder matches.
  next[n] = 1;
  for (std::size_t t = tokens_.size(); t-- > 0;) {
    const Token& tok = tokens_[t];
    // At the name's end, Star and AnyDirs match only an empty rest, so they take next[n]; AnyRest
    // always matches.
    row[n] = (tok.kind == Kind::Star || tok.kind == Kind::AnyRest || tok.kind == Kind::AnyDirs) && next[n];
    if (tok.kind == Kind::AnyRest) row[n] = 1;
    const std::u32string_view literal(literals_.data() + tok.begin, tok.end - tok.begin);
    bool slash_then_rest = false;  // for AnyDirs: some "/" at q >= p with next[q+1]
    for (std::size_t p = n; p-- > 0;) {
      switch (tok.kind) {
        case Kind::Literal:
          // The literal must fit in what remains, and the following tokens must match where it
          // ends.
          row[p] = literal.size() <= n - p && next[p + literal.size()] &&
                   std::u32string_view(s.data() + p, literal.size()) == literal;
          break;
        case Kind::AnyChar: row[p] = next[p + 1]; break;
        case Kind::Class: row[p] = in_class(tok, s[p]) && next[p + 1]; break;
        // Star either matches nothing here or consumes s[p], "/" included, and stays active.
        case Kind::Star: row[p] = next[p] || row[p + 1]; break;
        case Kind::AnyRest: row[p] = 1; break;
        case Kind::AnyDirs:
          if (s[p] == U'/' && next[p + 1]) slash_then_rest = true;
          row[p] = next[p] || slash_then_rest;
          break;
      }
    }
    // After the swap, next holds this token's row for the token before it.
    std::swap(row, next);
  }
  return next[0] != 0;
}

}  // namespace kiv::util
