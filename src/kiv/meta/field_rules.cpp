/*
 * Checks and normalises metadata values by their destination key. load_field_value drops null and
 * empty text, then tries the key rules in a fixed order in which the first match wins. Ids are
 * lowered and matched against patterns, labels are sanitised and cut, info values become JSON when
 * they parse, and sex, type, weight, timestamp, tags, reference and integer keys each get their
 * own conversion; other keys keep their value. A rule returning nullopt drops the value.
 */
#include "kiv/meta/field_rules.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "kiv/meta/number_text.hpp"
#include "kiv/meta/unicode_text.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/strftime.hpp"

namespace kiv::meta {
namespace {

// Each pattern is compiled once, on the first call, and shared by later calls.
const util::Regex& GROUP_RE() {
  // Accepts 2 to 64 characters that begin and end with a lower-case letter or digit.
  static const util::Regex re = util::Regex::compile_fixed("^[0-9a-z][0-9a-z.@_-]{0,62}[0-9a-z]$");
  return re;
}

const util::Regex& OID_RE() {
  static const util::Regex re = util::Regex::compile_fixed("^[0-9a-f]{24}$");
  return re;
}

const util::Regex& SUBJ_TYPE_RE() {
  static const util::Regex re = util::Regex::compile_fixed("^(?:human|animal|phantom)$");
  return re;
}

// Lower case as far as these rules can tell: every value they keep is ASCII,
// and the one non-ASCII character whose lower case is ASCII is the Kelvin
// sign (U+212A, "k"). Other characters stay as they are and fail the rule.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      // Adding 32 maps an ASCII upper-case letter to its lower-case form.
      out += static_cast<char>(c + 32);
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // Together with the loop's ++i this steps over all three bytes of the matched sequence.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::optional<JsonValue> label(const JsonValue& value, std::size_t max_chars) {
  if (!value.is_string()) return std::nullopt;
  std::string clean = sanitize_label(value.get_ref<const std::string&>());
  if (clean.empty()) return std::nullopt;
  // Every character is ASCII after cleaning.
  if (clean.size() > max_chars) clean.resize(max_chars);
  return JsonValue(std::move(clean));
}

std::optional<JsonValue> lowered_match(const JsonValue& value, const util::Regex& re) {
  if (!value.is_string()) return std::nullopt;
  std::string text = lower(value.get_ref<const std::string&>());
  if (!re.search(text)) return std::nullopt;
  // The lowered text is what gets stored, so accepted ids always come back lower case.
  return JsonValue(std::move(text));
}

std::optional<JsonValue> sex(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = lower(value.get_ref<const std::string&>());
  // Matching is on lowered text, so "F" and "Female" both give "female".
  if (text == "f" || text == "female") return JsonValue("female");
  if (text == "m" || text == "male") return JsonValue("male");
  if (text == "o" || text == "other") return JsonValue("other");
  if (text == "unknown") return JsonValue("unknown");
  return std::nullopt;
}

std::optional<JsonValue> weight(const JsonValue& value) {
  std::optional<double> v;
  if (value.is_number()) v = value.get<double>();
  else if (value.is_string()) v = parse_float_literal(value.get_ref<const std::string&>());
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return JsonValue(*v);
}

std::optional<JsonValue> timestamp(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  auto utc = parse_timestamp(value.get_ref<const std::string&>());
  if (!utc) return std::nullopt;
  // Stored in UTC with millisecond precision and a trailing Z.
  return JsonValue(*util::format(*utc, "%Y-%m-%dT%H:%M:%S%.3fZ"));
}

std::optional<JsonValue> tags(const JsonValue& value) {
  // Arrays pass through unchanged; text is split on commas with each piece trimmed and empty
  // pieces skipped, so "a, b,,c" gives ["a","b","c"].
  if (value.is_array()) return value;
  if (!value.is_string()) return std::nullopt;
  JsonValue out = JsonValue::array();
  std::string_view rest = value.get_ref<const std::string&>();
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_unicode_space(rest.substr(0, comma));
    if (!piece.empty()) out.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<JsonValue> reference(const JsonValue& value) {
  if (value.is_boolean()) return value;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // Unsigned values above the int64 maximum are dropped; others become true when non-zero.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return JsonValue(v != 0);
  }
  if (value.is_number_integer()) return JsonValue(value.get<std::int64_t>() != 0);
  if (!value.is_string()) return std::nullopt;
  const std::string text = lower(value.get_ref<const std::string&>());
  // Compared in lower case, so "YES" and "True" give true.
  if (text == "1" || text == "yes" || text == "true") return JsonValue(true);
  if (text == "0" || text == "no" || text == "false") return JsonValue(false);
  return std::nullopt;
}

std::optional<JsonValue> integer(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // An unsigned value in range is stored as signed, so every accepted integer comes back signed.
    return JsonValue(static_cast<std::int64_t>(v));
  }
  if (value.is_number_integer()) return value;
  if (value.is_string()) {
    if (auto v = parse_int64(value.get_ref<const std::string&>())) return JsonValue(*v);
  }
  return std::nullopt;
}

// Nesting deeper than this is not taken as JSON: the parser recurses.
constexpr int kMaxJsonDepth = 128;

bool json_depth_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash inside a string skips the next character, so an escaped quote does not end the
      // string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Only opening brackets are checked against the limit; text nested deeper than 128 is kept
      // as text.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

JsonValue info(JsonValue value) {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  if (!json_depth_within_limit(text)) return value;
  // Parses without exceptions; invalid JSON comes back discarded and the original text is kept.
  JsonValue parsed = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return value;
  return parsed;
}

bool starts_with_any_entity(std::string_view key) {
  return key.starts_with("project.") || key.starts_with("subject.") || key.starts_with("session.") ||
         key.starts_with("acquisition.");
}

}  // namespace

std::optional<JsonValue> load_field_value(std::string_view key, JsonValue value) {
  // Null and empty text are dropped for every key, '@' keys included.
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
    return std::nullopt;
  if (key.starts_with('@')) return value;
  // group._id is checked before the generic "._id" rule, which only covers the four entity
  // prefixes.
  if (key == "group._id") return lowered_match(value, GROUP_RE());
  if (ends_with(key, "._id") && starts_with_any_entity(key)) return lowered_match(value, OID_RE());
  // acquisition.label is matched before the general ".label" rule, so it gets 128 characters
  // instead of 64.
  if (key == "acquisition.label") return label(value, 128);
  if (ends_with(key, ".label")) return label(value, 64);
  if (key == "file.name") return label(value, std::string::npos);
  // Info keys are matched before the specific keys below, so a key under ".info." gets JSON
  // handling even when its last part is a name such as sex.
  if (key.find(".info.") != std::string_view::npos || ends_with(key, ".info")) return info(std::move(value));
  if (key == "subject.sex") return sex(value);
  if (key == "subject.type") return lowered_match(value, SUBJ_TYPE_RE());
  if (key == "session.weight") return weight(value);
  if (key == "session.timestamp" || key == "acquisition.timestamp") return timestamp(value);
  if (ends_with(key, ".tags") || key.find(".classification.") != std::string_view::npos) return tags(value);
  if (key == "file.reference") return reference(value);
  if (key == "session.age" || key == "acquisition.age" || key == "file.size" || key == "file.zip_member_count")
    return integer(value);
  return value;
}

std::string sanitize_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  // Stops after 255 output characters, counted after any replacement.
  for (std::size_t pos = 0; pos < text.size() && chars < 255;) {
    const Utf8Char ch = decode_utf8(text, pos);
    pos += ch.length;
    const char32_t c = ch.code_point;
    if (c == '*') {
      // "star" is four characters of the 255.
      for (char s : std::string_view("star")) {
        if (chars == 255) break;
        out += s;
        ++chars;
      }
      continue;
    }
    // Control characters, non-ASCII characters and the listed punctuation each become one '_'.
    const bool replaced = c < 0x20 || c >= 0x7F || c == '/' || c == ':' || c == '<' || c == '>' ||
                          c == '?' || c == '\\' || c == '|';
    out += replaced ? '_' : static_cast<char>(c);
    ++chars;
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::optional<util::DateTime> parse_timestamp(std::string_view text) {
  // Forms are tried in order: RFC 3339 with its offset converted to UTC, then the same with spaces
  // turned into 'T'.
  if (auto v = util::parse_rfc3339(text)) return v->utc();
  if (text.find(' ') != std::string_view::npos) {
    std::string with_t(text);
    for (char& c : with_t)
      if (c == ' ') c = 'T';
    if (auto v = util::parse_rfc3339(with_t)) return v->utc();
  }
  // Forms without an offset are returned as they are, and timestamp() writes them with a Z.
  if (auto v = util::parse_datetime(text, "%Y-%m-%dT%H:%M:%S")) return *v;
  if (auto v = util::parse_datetime(text, "%Y-%m-%d %H:%M:%S")) return *v;
  // The compact form reads only the first 14 bytes; is_char_boundary keeps the cut from splitting
  // a UTF-8 character.
  if (text.size() >= 14 && is_char_boundary(text, 14)) {
    if (auto v = util::parse_datetime(text.substr(0, 14), "%Y%m%d%H%M%S")) return *v;
  }
  if (text.size() >= 8 && is_char_boundary(text, 8)) {
    // A bare date of eight digits, taken from the first 8 bytes, is given a default-constructed
    // time of day.
    if (auto v = util::parse_date(text.substr(0, 8), "%Y%m%d")) return util::DateTime(*v, util::Time());
  }
  return std::nullopt;
}

}  // namespace kiv::meta
