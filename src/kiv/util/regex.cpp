/*
 * Regular expressions over the 8-bit PCRE2 API. compile builds a Code that holds the compiled
 * pattern, its capture count and its named groups in group order, and shares it between Regex
 * copies and the Matches they return. Every match goes through run, which uses this thread's match
 * data and one shared match context carrying the limits. match_at then reads the offsets from that
 * same thread buffer into a Match, so nothing may match on the thread between the two steps.
 * find_all loops over find, and replace_all is built on find_all.
 */
#include "kiv/util/regex.hpp"

// Must be defined before pcre2.h is included; it selects the 8-bit function names used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kiv::util {
namespace {

// Bounds for one match call. The match limit is about what a backtracking
// engine needs for real patterns on header-sized texts, and stops runaway
// nested quantifiers within a fraction of a second.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// The heap limit is counted in KiB: 64 MiB.
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

const char kEmpty[] = "";

PCRE2_SPTR as_sptr(std::string_view s) {
  // An empty view may carry a null data pointer; the empty array gives PCRE2 a real address with
  // length 0.
  return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : kEmpty);
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means the code is unknown or the message did not fit; the number is shown
  // instead.
  if (n < 0) return fmt::format("regular expression error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

// Shared by every match: matching only reads it (the API just is not const).
pcre2_match_context* match_context() {
  // Built on first use under the static-initialization guarantee, then shared by all threads.
  static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(
        pcre2_match_context_create(nullptr));
    if (c) {
      pcre2_set_match_limit(c.get(), kMatchLimit);
      pcre2_set_heap_limit(c.get(), kHeapLimitKiB);
    }
    return c;
  }();
  return context.get();
}

// Next code point boundary after `pos` (or pos + 1 inside invalid UTF-8).
std::size_t next_char(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// Owns the compiled pattern and frees it in the destructor; copying is deleted so the pattern is
// freed only once, and sharing goes through shared_ptr<const Code>.
struct Regex::Code {
  pcre2_code* code = nullptr;
  std::string pattern;
  std::size_t captures = 0;
  std::vector<std::pair<std::string, std::size_t>> names;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() { pcre2_code_free(code); }
};

std::optional<std::pair<std::size_t, std::size_t>> Regex::Match::span(std::size_t i) const {
  // Group i's start and end are at 2i and 2i+1; a start of kUnset means the group did not take
  // part.
  if (i >= size() || spans_[2 * i] == kUnset) return std::nullopt;
  return std::pair{spans_[2 * i], spans_[2 * i + 1]};
}

std::optional<std::string_view> Regex::Match::group(std::size_t i) const {
  auto s = span(i);
  if (!s) return std::nullopt;
  return subject_.substr(s->first, s->second - s->first);
}

std::optional<std::string_view> Regex::Match::group(std::string_view name) const {
  // Duplicate names (?J) are allowed: the first one that took part wins.
  for (const auto& [n, number] : code_->names) {
    // names is ordered by group number, so the lowest-numbered group that matched under this name
    // is the one returned.
    if (n != name) continue;
    if (auto g = group(number)) return g;
  }
  return std::nullopt;
}

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) return fail("cannot allocate a regular expression compile context");
  // Only LF ends a line for ^, $ and dot.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

  std::uint32_t flags =
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;

  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(as_sptr(pattern), pattern.size(), flags, &error, &offset,
                             context.get());
  // offset is the byte position in the pattern where compilation stopped.
  if (!code->code) return fail(fmt::format("{} at offset {}", error_text(error), offset));
  // Without JIT (unsupported platform, no executable memory) the
  // interpreter does the same work, only slower.
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);

  code->pattern = std::string(pattern);
  std::uint32_t captures = 0;
  // The count excludes group 0; offsets are kept for captures + 1 groups.
  pcre2_pattern_info(code->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  code->captures = captures;

  std::uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code->code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    // Each entry is the group number in two big-endian bytes followed by the zero-terminated name,
    // padded to entry_size. For example, 00 02 "stem" is group 2 named stem.
    std::size_t number = (std::size_t{entry[0]} << 8) | entry[1];
    code->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
  // The table is sorted by name; callers want the pattern's order.
  std::stable_sort(code->names.begin(), code->names.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return Regex(std::move(code));
}

Regex Regex::compile_fixed(std::string_view pattern, Options options) {
  auto re = compile(pattern, options);
  if (!re) {
    // %.*s because the view need not be zero-terminated.
    std::fprintf(stderr, "kiv: built-in regular expression %.*s does not compile: %s\n",
                 static_cast<int>(pattern.size()), pattern.data(), re.error().c_str());
    std::abort();
  }
  return std::move(*re);
}

namespace {

// Match data for `pairs` offset pairs, kept per thread and grown when a
// pattern needs more: searching is called per element of a data set, and
// allocating for each would cost more than many a match.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  // Per thread, so concurrent matches never share offsets. The buffer only grows: a smaller
  // pattern reuses a larger buffer.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
  thread_local std::uint32_t capacity = 0;
  if (!data || capacity < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
    // If allocation fails, capacity stays 0, a null pointer is returned and the next call tries
    // again.
    capacity = data ? pairs : 0;
  }
  return data.get();
}

}  // namespace

int Regex::run(std::string_view text, std::size_t start, unsigned extra_options) const {
  // One offset pair for each capture group plus group 0.
  pcre2_match_data* data = thread_match_data(static_cast<std::uint32_t>(code_->captures + 1));
  // A negative code, so full_match and search answer false and match_at reports an error.
  if (!data) return PCRE2_ERROR_NOMEMORY;
  int rc = pcre2_match(code_->code, as_sptr(text), text.size(), start, extra_options, data, match_context());
  // JIT runs on a small machine stack; deep patterns finish in the interpreter.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code_->code, as_sptr(text), text.size(), start, extra_options | PCRE2_NO_JIT, data,
                     match_context());
  return rc;
}

Result<std::optional<Regex::Match>> Regex::match_at(std::string_view text, std::size_t start,
                                                    unsigned extra_options) const {
  // A start past the end is a miss rather than an error from the engine.
  if (start > text.size()) return std::nullopt;
  const int rc = run(text, start, extra_options);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Any other negative code, such as the match limit, the heap limit or no memory, becomes an
  // error message.
  if (rc < 0) return fail(error_text(rc));

  const PCRE2_SIZE* ovector =
      pcre2_get_ovector_pointer(thread_match_data(static_cast<std::uint32_t>(code_->captures + 1)));
  Match m;
  m.subject_ = text;
  m.spans_.resize(2 * (code_->captures + 1));
  for (std::size_t i = 0; i < m.spans_.size(); ++i)
    m.spans_[i] = ovector[i] == PCRE2_UNSET ? kUnset : static_cast<std::size_t>(ovector[i]);
  // The Match keeps the Code alive, so named lookups still work after the Regex is gone.
  m.code_ = code_;
  return m;
}

bool Regex::full_match(std::string_view text) const {
  // Both ends are anchored by option, so the match must cover the whole text whatever the pattern
  // says.
  return run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED) >= 0;
}

bool Regex::search(std::string_view text) const { return run(text, 0, 0) >= 0; }

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t start) const {
  auto m = match_at(text, start, 0);
  if (!m) return std::nullopt;
  return std::move(*m);
}

Result<std::optional<Regex::Match>> Regex::try_find(std::string_view text,
                                                    std::size_t start) const {
  return match_at(text, start, 0);
}

std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  // Up to and including text.size(), so an empty match at the very end is found.
  while (pos <= text.size()) {
    auto m = find(text, pos);
    if (!m) break;
    // For "a*" on "ab": [0,1) is kept, [1,1) touches it and is skipped, and [2,2) is kept.
    // Skipping moves pos forward, so the loop always ends.
    if (m->start() == m->end() && last_end && m->end() == *last_end) {
      // Steps a whole UTF-8 character, so the next search never starts inside one.
      pos = next_char(text, pos);
      continue;
    }
    last_end = m->end();
    pos = m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  // The replacement is copied for every match, unexpanded.
  return replace_all(text, [&](const Match&) { return std::string(replacement); });
}

std::string Regex::replace_all(std::string_view text,
                               const std::function<std::string(const Match&)>& replacer) const {
  std::string out;
  // copied is the end of the text already written to out.
  std::size_t copied = 0;
  for (const Match& m : find_all(text)) {
    out.append(text.substr(copied, m.start() - copied));
    out += replacer(m);
    copied = m.end();
  }
  // The text after the last match, or all of it when nothing matched.
  out.append(text.substr(copied));
  return out;
}

const std::string& Regex::pattern() const { return code_->pattern; }

std::size_t Regex::capture_count() const { return code_->captures; }

const std::vector<std::pair<std::string, std::size_t>>& Regex::named_groups() const {
  return code_->names;
}

}  // namespace kiv::util
