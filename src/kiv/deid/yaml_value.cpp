/*
 * Parses YAML text into a YamlValue tree under the YAML 1.2 core schema, and renders values and
 * errors as text. load_yaml checks the encoding and NUL bytes, then feeds the parser's event
 * stream to TreeBuilder. TreeBuilder keeps a stack of open sequences and mappings, resolves each
 * scalar and expands each alias by copying the anchored value. It also refuses duplicate keys and
 * caps both nesting depth and a node budget that grows with the input size. Errors carry a 1-based
 * line and column where one is known, plus a path built from the open containers. describe,
 * key_text and quoted_text word the messages here and in the typed readers.
 */
#include "kiv/deid/yaml_value.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "kiv/util/float_text.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

// Profiles are small and shallow; these bound what a hostile document can
// make us build. The parser itself stops at 2000 levels.
constexpr std::size_t kMaxDepth = 256;
// The budget is kBaseBudget plus kBudgetPerByte per input byte, so a 1,000-byte profile may spend
// up to 110,000 node units.
constexpr std::size_t kBaseBudget = 100'000;
constexpr std::size_t kBudgetPerByte = 10;

// The parser counts from 0, so positions become 1-based here; a null or negative mark gives no
// position at all.
std::optional<YamlMark> to_mark(const YAML::Mark& mark) {
  if (mark.is_null() || mark.line < 0 || mark.column < 0) return std::nullopt;
  return YamlMark{static_cast<std::size_t>(mark.line) + 1,
                  static_cast<std::size_t>(mark.column) + 1};
}

// At least one character must follow `from`, so "0x" with nothing after is not hex and "1e" has no
// valid exponent.
bool all_of(std::string_view s, std::size_t from, bool (*pred)(char)) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (!pred(s[i])) return false;
  return true;
}
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// An integer written in `base` with digits only: int64 when it fits, then
// uint64, else the nearest double (the core schema has no size limit).
YamlValue::Data integer(std::string_view digits, int base, bool negative) {
  // from_chars reports an error once the magnitude exceeds 2^64-1. Otherwise int64 is tried first,
  // then uint64 for non-negative values. For negative values, 2^63 is the one magnitude beyond
  // int64's positive range that still fits, as INT64_MIN, and -2^63-1 falls through to double.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
      if (magnitude <= kMax) return static_cast<std::int64_t>(magnitude);
      return magnitude;
    }
    if (magnitude <= kMax) return -static_cast<std::int64_t>(magnitude);
    if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  }
  // The fallback folds one digit at a time into a double, rounding at each step, so 2^64 becomes
  // about 1.8446744073709552e19. A letter digit is lowercased with | 0x20, so 'F' gives 15.
  double value = 0;
  for (char c : digits) {
    const int d = util::is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + d;
  }
  return negative ? -value : value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && util::is_ascii_digit(s[i])) ++i, ++int_digits;
  // A point needs digits on at least one side: ".5" and "5." pass, but "." alone fails.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && util::is_ascii_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  // The exponent needs one or more digits after an optional sign, so "1e+" fails.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!all_of(s, i, util::is_ascii_digit)) return false;
    return true;
  }
  return i == s.size();
}

// The sign is stripped before from_chars and reapplied afterwards, because from_chars does not
// accept a leading '+'.
double parse_float(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // On overflow or underflow, the exponent's sign picks the result: "1e-400" gives 0 and "1e400"
  // gives infinity.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero.
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

// The YAML 1.2 core schema's reading of a plain scalar.
YamlValue::Data resolve_plain(const std::string& s) {
  // The null and boolean spellings are matched exactly, so "yes" or "tRUE" stay strings. The empty
  // case returns here, before v[0] is read below.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlValue::Null{};
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  const std::string_view v(s);
  // Hex and octal take no sign: "-0x10" fails both these checks and the decimal one, and stays a
  // string.
  if (v.starts_with("0o") && all_of(v, 2, is_octal)) return integer(v.substr(2), 8, false);
  if (v.starts_with("0x") && all_of(v, 2, util::is_ascii_hex_digit)) return integer(v.substr(2), 16, false);
  const std::size_t sign = (v[0] == '-' || v[0] == '+') ? 1 : 0;
  // Decimal integers allow a sign and leading zeros: "+007" gives 7, and "-0" gives the int64 0.
  if (all_of(v, sign, util::is_ascii_digit)) return integer(v.substr(sign), 10, v[0] == '-');
  if (is_core_float(v)) return parse_float(v);
  // Infinity takes an optional sign but NaN takes none, so "-.inf" is negative infinity and
  // "-.nan" stays a string.
  std::string_view rest = v.substr(sign);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
    return v[0] == '-' ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  if (sign == 0 && (v == ".nan" || v == ".NaN" || v == ".NAN"))
    return std::numeric_limits<double>::quiet_NaN();
  return s;
}

YamlValue::Data resolve_scalar(const std::string& tag, const std::string& text) {
  // "?" is a plain scalar; "!" a quoted or block one, or an explicit
  // non-specific tag: text either way.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
  if (tag == "tag:yaml.org,2002:null") return YamlValue::Null{};
  return resolve_plain(text);
}

// A key's identity for duplicate detection; length prefixes keep nested
// keys unambiguous.
void canonical(const YamlValue& v, std::string& out) {
  // Type letters keep kinds apart: the string "1" gives "s1:1" and the integer 1 gives "i1;", so
  // both may be keys in one mapping. int64 and uint64 share the "i" prefix, so equal numbers match
  // however they are stored.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, YamlValue::Null>) {
          out += 'n';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "b1" : "b0";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += fmt::format("i{};", x);
        } else if constexpr (std::is_same_v<T, double>) {
          out += fmt::format("f{};", util::float_text(x));
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += fmt::format("s{}:", x.size());
          out += x;
        } else if constexpr (std::is_same_v<T, YamlValue::Sequence>) {
          out += fmt::format("q{}:", x.size());
          for (const auto& item : x) canonical(item, out);
        } else {
          out += fmt::format("m{}:", x.size());
          for (const auto& [k, item] : x) {
            canonical(k, out);
            canonical(item, out);
          }
        }
      },
      v.data);
}

// Builds the value tree from the parser's events. The parser's own node
// tree is not used: its loader loops forever on some inputs (a stray ","),
// and it would leave aliases, duplicate keys and depth to us anyway.
class TreeBuilder : public YAML::EventHandler {
 public:
  // budget_ caps used_, the running count of node units spent across the whole load.
  explicit TreeBuilder(std::size_t budget) : budget_(budget) {}

  const std::optional<YamlError>& error() const { return error_; }
  std::optional<YamlValue> take_root() { return std::move(root_); }
  const YAML::Mark& document_start() const { return document_start_; }

  // Each document resets the stack and the root, but anchors_ and used_ carry over, so the budget
  // spans every document in the text.
  void OnDocumentStart(const YAML::Mark& mark) override {
    document_start_ = mark;
    stack_.clear();
    root_.reset();
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlValue v;
    v.mark = to_mark(mark);
    add(std::move(v), anchor, 1, 0, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (error_) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // The anchor is still open: the alias would contain itself.
      fail(mark, "an alias refers to a node that contains it");
      return;
    }
    // The anchored value's height is checked against the depth: at stack depth 250, an alias to a
    // value 10 levels tall would reach 260 and fail.
    if (stack_.size() + it->second.height > kMaxDepth) {
      fail(mark, "recursion limit exceeded");
      return;
    }
    // Refuse before copying: the copy is what a bomb multiplies.
    if (used_ + it->second.nodes > budget_) {
      fail(mark, "repetition limit exceeded: aliases expand the document too far");
      return;
    }
    // Only the copy's root takes the alias's mark; nested values keep the marks from the anchor
    // site. Passing NullAnchor keeps the copy from being registered again.
    YamlValue copy = it->second.value;
    copy.mark = to_mark(mark);
    add(std::move(copy), YAML::NullAnchor, it->second.nodes, it->second.height, it->second.nodes);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (error_) return;
    // Escapes can spell what UTF-8 cannot hold (a lone surrogate).
    if (!util::is_valid_utf8(value)) {
      fail(mark, "text is not valid UTF-8 (an escaped surrogate?)");
      return;
    }
    YamlValue v;
    v.mark = to_mark(mark);
    v.data = resolve_scalar(tag, value);
    // A scalar costs 1 unit plus 1 per 32 bytes, so a 100-byte string costs 4. This way, long
    // strings repeated through aliases weigh on the budget.
    const std::size_t size = 1 + value.size() / 32;
    add(std::move(v), anchor, size, 0, size);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, YamlValue::Sequence{});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, YamlValue::Mapping{});
  }
  void OnMapEnd() override { close(); }

 private:
  // A completed anchored value, with its node count and height, so that each alias can be checked
  // and charged without walking the copy.
  struct Anchored {
    YamlValue value;
    std::size_t nodes;
    std::size_t height;
  };

  // A sequence or mapping being filled.
  struct Open {
    YamlValue value;
    YAML::anchor_t anchor;
    // nodes starts at 1 for the container itself. height starts at 1 for an empty container and is
    // raised in add to the tallest child plus one.
    std::size_t nodes = 1;
    std::size_t height = 1;
    std::optional<YamlValue> key;         // a mapping's key waiting for its value
    std::unordered_set<std::string> keys; // a mapping's keys so far
  };

  void fail(const YAML::Mark& mark, std::string message, bool at_child = true) {
    fail(to_mark(mark), std::move(message), at_child);
  }
  // Only the first error is kept. Every later event sees error_ and returns early, so the report
  // names the first failure.
  void fail(std::optional<YamlMark> mark, std::string message, bool at_child = true) {
    if (!error_) error_ = YamlError{mark, path(at_child), std::move(message)};
  }

  // Where the next value goes: the open containers, and with `at_child`
  // the slot in the innermost one.
  std::string path(bool at_child) const {
    // A sequence adds its current size, which is the index its next item will take. A mapping adds
    // its pending key, or nothing while a key is being read. With at_child false, the path stops
    // one container short, so a duplicate key names its mapping, e.g. "rules[3]", rather than the
    // slot.
    std::string out;
    const std::size_t n = at_child ? stack_.size() : stack_.size() - 1;
    for (std::size_t i = 0; i < n && i < stack_.size(); ++i) {
      const Open& f = stack_[i];
      if (const auto* seq = f.value.as_sequence()) {
        out += fmt::format("[{}]", seq->size());
      } else if (f.key) {
        if (!out.empty()) out += '.';
        out += key_text(*f.key);
      }
    }
    return out;
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, YamlValue::Data data) {
    if (error_) return;
    // Depth counts open containers, so the 257th nested container fails.
    if (stack_.size() + 1 > kMaxDepth) {
      fail(mark, "recursion limit exceeded");
      return;
    }
    // A container is charged one unit when it opens, and its children are charged as they arrive.
    if (!spend(1, mark)) return;
    Open f;
    f.value.data = std::move(data);
    f.value.mark = to_mark(mark);
    f.anchor = anchor;
    stack_.push_back(std::move(f));
  }

  void close() {
    if (error_ || stack_.empty()) return;
    Open f = std::move(stack_.back());
    stack_.pop_back();
    // The container and its children were paid for as they came.
    add(std::move(f.value), f.anchor, f.nodes, f.height, /*cost=*/0);
  }

  bool spend(std::size_t nodes, const YAML::Mark& mark) {
    // The sum is added before the comparison, so after a failure used_ stays above budget_ while
    // error_ stops further work.
    used_ += nodes;
    if (used_ <= budget_) return true;
    fail(mark, "repetition limit exceeded: aliases expand the document too far");
    return false;
  }

  // Puts a finished value in its place. `nodes` is its size, `cost` what it
  // adds to the budget now.
  void add(YamlValue v, YAML::anchor_t anchor, std::size_t nodes, std::size_t height,
           std::size_t cost) {
    if (error_) return;
    used_ += cost;
    if (used_ > budget_) {
      fail(v.mark, "repetition limit exceeded: aliases expand the document too far");
      return;
    }
    // An anchored value is charged twice: once as it is placed and once for the copy kept in
    // anchors_. An anchored 4-unit scalar therefore spends 8.
    if (anchor != YAML::NullAnchor) {
      used_ += nodes;  // the copy kept for later aliases
      anchors_[anchor] = Anchored{v, nodes, height};
    }
    // With no container open, the value becomes the document root.
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Open& top = stack_.back();
    top.nodes += nodes;
    // A container's height is one more than its tallest child's.
    top.height = std::max(top.height, height + 1);
    if (auto* seq = std::get_if<YamlValue::Sequence>(&top.value.data)) {
      seq->push_back(std::move(v));
      return;
    }
    auto& pairs = std::get<YamlValue::Mapping>(top.value.data);
    // Mapping entries alternate: with no key pending, the value is a key; otherwise it is that
    // key's value. Duplicates compare by canonical form, so "a" and 'a' clash.
    if (!top.key) {
      std::string id;
      canonical(v, id);
      if (!top.keys.insert(std::move(id)).second) {
        fail(v.mark, fmt::format("duplicate field `{}`", key_text(v)), /*at_child=*/false);
        return;
      }
      top.key = std::move(v);
      return;
    }
    pairs.emplace_back(std::move(*top.key), std::move(v));
    top.key.reset();
  }

  std::size_t budget_;
  std::size_t used_ = 0;
  std::vector<Open> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  std::optional<YamlValue> root_;
  std::optional<YamlError> error_;
  YAML::Mark document_start_;
};

}  // namespace

// Only string keys can match. The scan returns the first match, and returns nullptr when the value
// is not a mapping.
const YamlValue* YamlValue::find(std::string_view key) const {
  if (const Mapping* m = as_mapping())
    for (const auto& [k, v] : *m)
      if (const std::string* s = k.as_string(); s && *s == key) return &v;
  return nullptr;
}

std::string YamlError::text() const {
  return path.empty() ? message : fmt::format("{}: {}", path, message);
}

// The line and column are prefixed only when known, e.g. "3:5: dicom.jitter-date: invalid type:
// ...".
std::string format_yaml_error(const YamlError& error) {
  if (error.mark)
    return fmt::format("{}:{}: {}", error.mark->line, error.mark->column, error.text());
  return error.text();
}

// Line and column of byte `offset`; columns count bytes, as the parser's do.
static YamlMark mark_at(std::string_view text, std::size_t offset) {
  YamlMark mark{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++mark.line;
      mark.column = 1;
    } else {
      ++mark.column;
    }
  }
  return mark;
}

YamlResult<YamlValue> load_yaml(std::string_view text) {
  // The text is UTF-8. The parser would guess UTF-16 or UTF-32 from NUL
  // bytes and read garbage, so those are refused first.
  if (!util::is_valid_utf8(text))
    return std::unexpected(YamlError{{}, {}, "the text is not valid UTF-8"});
  // The NUL's position is worked out from the text itself, because no parser has run yet to report
  // one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(
        YamlError{mark_at(text, nul), {}, "the NUL character is not allowed in YAML"});
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    // The budget is fixed from the input length before any parsing starts.
    TreeBuilder builder(kBaseBudget + kBudgetPerByte * text.size());
    std::optional<YamlValue> root;
    // Each pass runs after the parser has delivered one whole document's events, so the checks
    // below see that document complete.
    for (int documents = 0; parser.HandleNextDocument(builder); ++documents) {
      // The parser starts empty documents at a "," it cannot consume,
      // forever; stop at the first.
      const YAML::Mark start = builder.document_start();
      if (start.pos >= 0 && static_cast<std::size_t>(start.pos) < text.size() &&
          text[static_cast<std::size_t>(start.pos)] == ',')
        return std::unexpected(YamlError{to_mark(start), {}, "unexpected ',' outside brackets"});
      if (builder.error()) return std::unexpected(*builder.error());
      // A second document is refused only after it has been parsed, and its content is discarded.
      if (documents > 0)
        return std::unexpected(YamlError{to_mark(start), {},
                                         "a profile is one YAML document, found more than one"});
      root = builder.take_root();
    }
    // Text with no document at all, such as empty input, yields a default-constructed YamlValue.
    return root ? std::move(*root) : YamlValue{};
  } catch (const YAML::Exception& e) {
    // Parser exceptions keep the parser's mark; any other exception has no position.
    return std::unexpected(YamlError{to_mark(e.mark), {}, e.msg});
  } catch (const std::exception& e) {
    return std::unexpected(YamlError{std::nullopt, {}, e.what()});
  }
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

// Words the "invalid type" messages: a string shows quoted, as in string "yes", and a double goes
// through float_text.
std::string describe(const YamlValue& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, YamlValue::Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return fmt::format("boolean `{}`", x);
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return fmt::format("integer `{}`", x);
        else if constexpr (std::is_same_v<T, double>)
          return fmt::format("floating point `{}`", util::float_text(x));
        else if constexpr (std::is_same_v<T, std::string>) return "string " + quoted_text(x);
        else if constexpr (std::is_same_v<T, YamlValue::Sequence>) return "sequence";
        else return "map";
      },
      value.data);
}

std::string describe_kind(const YamlValue& value) {
  static constexpr const char* kKinds[] = {"null",   "boolean", "integer", "integer",
                                           "floating point", "string", "sequence", "map"};
  // The name is picked by the position of the alternative held in data, so the entries follow the
  // order of YamlValue::Data's alternatives; both integer alternatives read "integer".
  return kKinds[value.data.index()];
}

// Used for paths and duplicate-key messages: a string appears unquoted, and containers appear as
// "[...]" or "{...}".
std::string key_text(const YamlValue& key) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, YamlValue::Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return fmt::format("{}", x);
        else if constexpr (std::is_same_v<T, double>) return util::float_text(x);
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, YamlValue::Sequence>) return "[...]";
        else return "{...}";
      },
      key.data);
}

}  // namespace kiv::deid
