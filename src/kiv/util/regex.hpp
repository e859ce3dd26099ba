// Regular expressions over PCRE2: UTF-8, Unicode classes, JIT when the
// platform has it, and match limits so that a pattern written by a user
// (look-around, back-references) cannot hang a call.
//
//   auto re = util::Regex::compile(R"(^(?P<stem>.+)\.dcm$)");   // Result<Regex>
//   if (!re) return fail(re.error());       // "missing closing parenthesis at offset 1"
//   if (auto m = re->find(name)) use(*m->group("stem"));
//
// `$` matches only at the very end of the text (not before a final newline),
// and a subject that is not valid UTF-8 is searched as far as it is valid.
// A compiled Regex is immutable; copies share it, and any number of threads
// may match with it at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/util/result.hpp"

namespace kiv::util {

struct RegexOptions {
  bool case_insensitive = false;
};

class Regex {
  struct Code;

 public:
  using Options = RegexOptions;

  // One match. Offsets are byte offsets into the searched text, which must
  // outlive the Match. Group 0 is the whole match.
  class Match {
   public:
    std::size_t start() const { return spans_[0]; }
    std::size_t end() const { return spans_[1]; }
    std::string_view str() const { return subject_.substr(start(), end() - start()); }

    // Number of groups including group 0.
    std::size_t size() const { return spans_.size() / 2; }
    // Text of group `i`; nullopt when the group did not take part in the
    // match or does not exist.
    std::optional<std::string_view> group(std::size_t i) const;
    // Text of the named group; nullopt when it did not take part or the
    // pattern has no such name.
    std::optional<std::string_view> group(std::string_view name) const;
    // Byte range [first, second) of group `i`, if it took part.
    std::optional<std::pair<std::size_t, std::size_t>> span(std::size_t i) const;

   private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::size_t> spans_;  // start, end per group; kUnset when absent
    std::shared_ptr<const Code> code_;
  };

  static Result<Regex> compile(std::string_view pattern, Options options = {});
  // For the library's own fixed patterns: a pattern that does not compile
  // is a bug, so this aborts with the engine's message instead of failing.
  static Regex compile_fixed(std::string_view pattern, Options options = {});

  // The whole text matches.
  bool full_match(std::string_view text) const;
  // Some part of the text matches.
  bool search(std::string_view text) const;
  // The leftmost match at or after byte offset `start`.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  // As find, but an aborted match (match limit, heap limit) is an error
  // rather than a miss; the other calls count it as no match.
  Result<std::optional<Match>> try_find(std::string_view text, std::size_t start = 0) const;
  // Successive non-overlapping matches, left to right. An empty match right
  // after the previous match is skipped.
  std::vector<Match> find_all(std::string_view text) const;

  // Every match replaced by `replacement`, taken literally ("$1" is not expanded).
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Every match replaced by what `replacer` returns for it.
  std::string replace_all(std::string_view text,
                          const std::function<std::string(const Match&)>& replacer) const;

  const std::string& pattern() const;
  // Number of capture groups, not counting group 0.
  std::size_t capture_count() const;
  // Named groups as (name, group number), in the order they open in the pattern.
  const std::vector<std::pair<std::string, std::size_t>>& named_groups() const;

  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

 private:
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  Result<std::optional<Match>> match_at(std::string_view text, std::size_t start,
                                        unsigned extra_options) const;
  // pcre2_match's result code; the offsets stay in this thread's match data.
  int run(std::string_view text, std::size_t start, unsigned extra_options) const;

  std::shared_ptr<const Code> code_;
};

}  // namespace kiv::util
