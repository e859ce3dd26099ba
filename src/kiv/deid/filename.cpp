#include "kiv/deid/filename.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kiv/dicom/reader.hpp"
#include "kiv/header/parse_header.hpp"
#include "kiv/util/glob.hpp"

namespace kiv::deid {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Filling one template handles at most this many bytes (written, copied,
// compared or held in bookkeeping): far beyond any file name, and what stops
// header values that fill each other's placeholders from growing the text
// without end.
constexpr std::size_t kMaxFillWork = std::size_t{16} << 20;

struct Placeholder {
  std::string_view name;  // between the braces, as written
};

// "{name}": a "{", one or more characters other than "}", then "}"; leftmost
// first and not overlapping, so "{{a}" names "{a" and "{}" is no placeholder.
std::vector<Placeholder> find_placeholders(std::string_view text) {
  std::vector<Placeholder> out;
  std::size_t open = text.find('{');
  while (open != std::string_view::npos) {
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    if (close > open + 1) out.push_back({text.substr(open + 1, close - open - 1)});
    open = text.find('{', close + 1);
  }
  return out;
}

// A filled-in value stays inside one name: no separators, no NUL, no other
// control characters.
std::string name_safe(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

// The text of a placeholder's name: a capture group's, else the header's.
Result<std::string> lookup(std::string_view name, const TemplateVariables& variables,
                           const dicom::DataSet& dataset) {
  if (auto it = variables.find(name); it != variables.end()) return name_safe(it->second);
  auto found = header::resolve_tag_and_value(dataset, name);
  if (!found) return fail(found.error());
  if (found->second.kind() == header::DicomValue::Kind::Null)
    return fail(fmt::format("Tag {} has no value", name));
  return name_safe(found->second.to_text());
}

// The text being filled, cut after every "}" into pieces. A placeholder has
// its only "}" at its end, so each occurrence ends a piece and lies inside
// it: a replacement changes the pieces it hits and their right neighbours
// alone, and every piece keeps the list of placeholders that end it. That
// keeps the cost near the size of what is replaced, not the size of the
// text times the number of placeholders.
class Filler {
 public:
  Filler(std::string_view text, std::span<const std::string_view> names)
      : names_(names), occurrences_(names.size()) {
    if (!spend(text.size())) return;
    // The names reversed, in a trie: a piece is matched from its end.
    terminal_.push_back(kNone);
    for (std::size_t id = 0; id < names.size(); ++id) {
      std::size_t node = 0;
      for (auto c = names[id].rbegin(); c != names[id].rend(); ++c) {
        auto [slot, added] = edges_.try_emplace(edge(node, *c), terminal_.size());
        if (added) terminal_.push_back(kNone);
        if (added && !spend(kTrieNodeBytes)) return;
        node = slot->second;
      }
      terminal_[node] = id;
    }
    std::size_t last = kNone;
    while (!text.empty() && ok_) {
      const std::size_t cut = part_length(text);
      last = insert_after(last, text.substr(0, cut));
      text.remove_prefix(cut);
    }
    rematch_touched();
  }

  // False once the work bound is passed; the text is then unusable.
  bool ok() const { return ok_; }

  // Every occurrence of "{names[id]}" in the current text becomes `value`.
  // Occurrences that the replacement itself creates wait for a later turn.
  void replace_all(std::size_t id, std::string_view value) {
    std::vector<std::size_t> hits;
    for (const auto& [piece, version] : occurrences_[id])
      if (pieces_[piece].alive && pieces_[piece].version == version) hits.push_back(piece);
    occurrences_[id].clear();

    const std::size_t length = names_[id].size() + 2;
    std::vector<std::size_t> open;
    for (std::size_t piece : hits) {
      if (!spend(length + value.size())) return;
      strip(piece, length);
      // The value's first part ends this piece; each later one is a piece
      // of its own.
      std::string_view rest = value;
      std::size_t cut = part_length(rest);
      append(piece, rest.substr(0, cut));
      rest.remove_prefix(cut);
      std::size_t last = piece;
      while (!rest.empty() && ok_) {
        cut = part_length(rest);
        last = insert_after(last, rest.substr(0, cut));
        rest.remove_prefix(cut);
      }
      if (!ok_) return;
      if (!closed(last)) open.push_back(last);
    }
    for (std::size_t piece : open) {
      while (ok_ && pieces_[piece].alive && !closed(piece) && pieces_[piece].next != kNone)
        piece = join(piece);
    }
    rematch_touched();
  }

  std::string text() const {
    std::string out;
    for (std::size_t p = head_; p != kNone; p = pieces_[p].next) {
      out.append(pieces_[p].front.rbegin(), pieces_[p].front.rend());
      out += pieces_[p].back;
    }
    return out;
  }

 private:
  struct Piece {
    std::string front;  // text put before the piece, reversed
    std::string back;
    std::size_t prev = kNone;
    std::size_t next = kNone;
    std::uint32_t version = 0;
    std::size_t touched = kNone;  // the turn that last changed it
    bool alive = true;
  };

  // Up to and including the first "}", or all of it.
  static std::size_t part_length(std::string_view text) {
    const std::size_t close = text.find('}');
    return close == std::string_view::npos ? text.size() : close + 1;
  }

  using Occurrence = std::pair<std::size_t, std::uint32_t>;
  // A trie node with its edge in the hash map, roughly.
  static constexpr std::size_t kTrieNodeBytes = 64;

  static std::uint64_t edge(std::size_t node, char c) {
    return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c);
  }

  bool spend(std::size_t bytes) {
    work_ += bytes;
    if (work_ > kMaxFillWork) ok_ = false;
    return ok_;
  }

  std::size_t size(std::size_t p) const { return pieces_[p].front.size() + pieces_[p].back.size(); }
  // The k-th character from the end, 0 being the last.
  char from_end(std::size_t p, std::size_t k) const {
    const Piece& piece = pieces_[p];
    return k < piece.back.size() ? piece.back[piece.back.size() - 1 - k]
                                 : piece.front[k - piece.back.size()];
  }
  bool closed(std::size_t p) const { return size(p) > 0 && from_end(p, 0) == '}'; }

  void touch(std::size_t p) {
    ++pieces_[p].version;
    if (pieces_[p].touched != turn_) {
      pieces_[p].touched = turn_;
      touched_.push_back(p);
    }
  }

  std::size_t insert_after(std::size_t after, std::string_view text) {
    const std::size_t id = pieces_.size();
    spend(sizeof(Piece));
    Piece piece;
    piece.back = std::string(text);
    piece.prev = after;
    piece.next = after == kNone ? head_ : pieces_[after].next;
    pieces_.push_back(std::move(piece));
    if (pieces_[id].next != kNone) pieces_[pieces_[id].next].prev = id;
    if (after == kNone)
      head_ = id;
    else
      pieces_[after].next = id;
    touch(id);
    return id;
  }

  void append(std::size_t p, std::string_view text) {
    pieces_[p].back += text;
    touch(p);
  }

  // Drops the last `n` characters.
  void strip(std::size_t p, std::size_t n) {
    Piece& piece = pieces_[p];
    if (n > piece.back.size()) {
      std::string whole(piece.front.rbegin(), piece.front.rend());
      spend(whole.size());
      whole += piece.back;
      piece.back = std::move(whole);
      piece.front.clear();
    }
    piece.back.resize(piece.back.size() - n);
    touch(p);
  }

  void unlink(std::size_t p) {
    Piece& piece = pieces_[p];
    if (piece.prev != kNone)
      pieces_[piece.prev].next = piece.next;
    else
      head_ = piece.next;
    if (piece.next != kNone) pieces_[piece.next].prev = piece.prev;
    piece = Piece{};
    piece.alive = false;
  }

  // An open piece and the one after it become one, the shorter copied into
  // the longer, so that no text is copied again and again.
  std::size_t join(std::size_t left) {
    const std::size_t right = pieces_[left].next;
    if (size(left) >= size(right)) {
      spend(size(right));
      Piece& r = pieces_[right];
      std::string& back = pieces_[left].back;
      back.append(r.front.rbegin(), r.front.rend());
      back += r.back;
      unlink(right);
      touch(left);
      return left;
    }
    spend(size(left));
    Piece& l = pieces_[left];
    std::string& front = pieces_[right].front;
    front.append(l.back.rbegin(), l.back.rend());
    front += l.front;
    unlink(left);
    touch(right);
    return right;
  }

  // Records which names end each changed piece.
  void rematch_touched() {
    for (std::size_t p : touched_) {
      if (!pieces_[p].alive || !closed(p)) continue;
      const std::size_t n = size(p);
      std::size_t node = 0;
      for (std::size_t k = 1; k < n && spend(1); ++k) {
        const char c = from_end(p, k);
        if (c == '{' && terminal_[node] != kNone && spend(sizeof(Occurrence)))
          occurrences_[terminal_[node]].emplace_back(p, pieces_[p].version);
        auto it = edges_.find(edge(node, c));
        if (it == edges_.end()) break;
        node = it->second;
      }
    }
    touched_.clear();
    ++turn_;
  }

  std::span<const std::string_view> names_;
  std::vector<std::size_t> terminal_;  // trie node → name id, or kNone
  std::unordered_map<std::uint64_t, std::size_t> edges_;
  // Per name: the pieces it ends, with the piece's version at the time.
  std::vector<std::vector<Occurrence>> occurrences_;
  std::vector<Piece> pieces_;
  std::size_t head_ = kNone;
  std::vector<std::size_t> touched_;
  std::size_t turn_ = 0;
  std::size_t work_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string_view filename_subject(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") return part == ".." ? path : part;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return path;
}

Result<std::string> substitute_template(std::string_view text, const TemplateVariables& variables,
                                        const dicom::DataSet& dataset) {
  // Each distinct name is looked up once; all its sightings share the answer.
  std::unordered_map<std::string_view, std::size_t> ids;
  std::vector<std::string_view> names;
  std::vector<Result<std::string>> values;
  std::vector<std::size_t> turns;
  std::string problems;
  for (const Placeholder& p : find_placeholders(text)) {
    auto [it, added] = ids.try_emplace(p.name, names.size());
    if (added) {
      names.push_back(p.name);
      values.push_back(lookup(p.name, variables, dataset));
    }
    turns.push_back(it->second);
    if (const auto& value = values[it->second]; !value) {
      if (!problems.empty()) problems += "; ";
      problems += fmt::format("Variable '{}': {}", p.name, value.error());
    }
  }
  if (!problems.empty()) return fail(fmt::format("Template substitution failed: {}", problems));

  Filler filler(text, names);
  for (std::size_t id : turns) {
    if (!filler.ok()) break;
    filler.replace_all(id, *values[id]);
  }
  if (!filler.ok())
    return fail(fmt::format("Template substitution failed: over {} bytes to handle", kMaxFillWork));
  return filler.text();
}

Result<std::optional<std::string>> rename_file(const DicomSectionV1& section,
                                               std::string_view filename, std::string_view bytes) {
  if (!section.filenames || section.filenames->empty()) return std::optional<std::string>{};
  const std::string_view subject = filename_subject(filename);
  for (const FilenameRule& rule : *section.filenames) {
    auto re = util::Regex::compile(rule.input_regex);
    if (!re) return fail(fmt::format("Invalid input-regex '{}': {}", rule.input_regex, re.error()));
    // A match the engine gives up on (its backtracking limit) is no match.
    auto match = re->try_find(subject);
    if (!match || !*match) continue;

    auto file = dicom::from_reader_flexible(bytes);
    if (!file) return fail(file.error());
    TemplateVariables variables;
    for (const auto& [name, group] : re->named_groups())
      if (auto text = (*match)->group(group)) variables.insert_or_assign(name, std::string(*text));
    std::string name = KIV_TRY(substitute_template(rule.output, variables, file->dataset));
    // Whatever the values, the answer must name a file in some directory.
    if (name.empty() || name == "." || name == "..")
      return fail(fmt::format("Template substitution gave no file name: '{}'", name));
    return std::optional<std::string>(std::move(name));
  }
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> DicomSectionV1::rename_file(std::string_view filename,
                                                               std::string_view bytes) const {
  return deid::rename_file(*this, filename, bytes);
}

bool matches_file_filter(const std::optional<std::vector<std::string>>& patterns,
                         const std::vector<std::string>& fallback, std::string_view filename) {
  const std::string_view subject = filename_subject(filename);
  auto any_matches = [subject](const std::vector<std::string>& list) {
    return std::ranges::any_of(list, [subject](const std::string& pattern) {
      auto glob = util::Glob::compile(pattern);
      return glob && glob->matches(subject);
    });
  };
  if (patterns) return any_matches(*patterns);
  return fallback.empty() || any_matches(fallback);
}

const util::Regex& DCM_FILENAME_REGEX() {
  static const util::Regex re = util::Regex::compile_fixed(
      R"re((?i)^(\d+|([a-z]{2,8}\.)?(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*)){4,}|[^/]*\.(dcm|dicom|ima))$)re");
  return re;
}

bool is_dcm_filename(std::string_view name) { return DCM_FILENAME_REGEX().search(name); }

}  // namespace kiv::deid
