/*
 * Parses the textual names of DICOM elements into FieldPaths and supplies the helpers that go with
 * them. parse_nested_field first tries the whole text as a private tag. Otherwise it splits the
 * text at dots and hands each segment to parse_segment, which tries wildcard, hex tag, item index,
 * tag text and keyword in that order. The hashes let paths and steps key unordered containers, and
 * each regex accessor compiles its pattern once, on first use.
 */
#include "kiv/dicom/field_path.hpp"

#include <fmt/format.h>

#include <limits>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/util/text.hpp"

namespace kiv::dicom {
namespace {

// Unsigned integer text: one optional leading "+", then digits of `radix`.
template <class T>
Result<T> parse_unsigned(std::string_view s, unsigned radix) {
  // Digits above 9 are letters of either case, so radix 16 takes a-f and A-F; any other character
  // maps to `radix` and fails.
  if (s.empty()) return fail("cannot parse integer from empty string");
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return fail("invalid digit found in string");
  }
  T value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z')
      digit = static_cast<unsigned>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z')
      digit = static_cast<unsigned>(c - 'A') + 10;
    else
      digit = radix;
    if (digit >= radix) return fail("invalid digit found in string");
    // Checked before multiplying: for std::uint8_t at radix 16, value 0x0F with digit 0xF passes
    // because (255-15)/16 is 15, giving 255, while value 0x10 fails for every digit.
    if (value > (std::numeric_limits<T>::max() - digit) / radix)
      return fail("number too large to fit in target type");
    value = static_cast<T>(value * radix + digit);
  }
  return value;
}

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!util::is_ascii_hex_digit(c)) return false;
  return true;
}

Result<NestedItem> parse_segment(std::string_view segment) {
  if (segment == "*") return Wildcard{};

  // Hex is tried before the index, so an eight-digit segment such as "00100010" is a tag and not
  // item 100010; a "0x" prefix marks hex of any length up to 32 bits.
  if (segment.starts_with("0x") || (segment.size() == 8 && all_hex(segment))) {
    std::string_view digits = segment;
    while (digits.starts_with("0x")) digits.remove_prefix(2);
    auto value = parse_unsigned<std::uint32_t>(digits, 16);
    if (!value) return fail(fmt::format("Invalid hex tag {}: {}", segment, value.error()));
    // Any 32-bit value is accepted here, with no dictionary check.
    return Tag::from_u32(*value);
  }

  // Decimal text that is not eight hex digits becomes an item index, such as "0" or "12".
  if (auto index = parse_unsigned<std::uint64_t>(segment, 10)) return Index{*index};
  // The comma and parenthesised forms are tried before keywords; the keyword lookup is the last
  // step before failing.
  if (auto tag = parse_tag_text(segment)) return *tag;
  if (auto tag = tag_of_keyword(segment)) return *tag;
  return fail(fmt::format("Invalid tag name: {}", segment));
}

// Folds `value` into `seed` with a large odd constant and shifts of the seed, so the order in
// which values are combined changes the result.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::optional<Tag> parse_tag_text(std::string_view s) {
  // Strips the parentheses of "(gggg,eeee)" so that all three spellings share the checks below.
  if (s.size() == 11 && s.front() == '(' && s.back() == ')') s = s.substr(1, 9);
  std::string_view group, element;
  if (s.size() == 8) {
    group = s.substr(0, 4);
    element = s.substr(4);
  } else if (s.size() == 9 && s[4] == ',') {
    group = s.substr(0, 4);
    element = s.substr(5);
  } else {
    return std::nullopt;
  }
  if (!all_hex(group) || !all_hex(element)) return std::nullopt;
  // Cannot fail here: four hex digits never exceed 0xFFFF.
  return Tag(*parse_unsigned<std::uint16_t>(group, 16), *parse_unsigned<std::uint16_t>(element, 16));
}

std::optional<Tag> tag_of_keyword(std::string_view keyword) {
  // The two generic entries stand for whole ranges; a name resolves to the
  // first member that the dictionary lists for them.
  if (keyword == "GenericGroupLength") return Tag(0x0000, 0x0000);
  if (keyword == "PrivateCreator") return Tag(0x0009, 0x0010);
  if (const DictionaryEntry* entry = lookup_keyword(keyword)) return entry->tag;
  return std::nullopt;
}

std::string to_string(const PrivateTag& tag) {
  return fmt::format("({:04X},xx{:02X}) \"{}\"", tag.group, tag.element, tag.creator);
}

std::size_t NestedItemHash::operator()(const NestedItem& item) const {
  // Seeding with the variant index keeps, for example, a Tag and an Index that hold the same
  // number apart; a Wildcard mixes only its index and 0.
  std::size_t seed = item.index();
  if (auto* tag = std::get_if<Tag>(&item)) return mix(seed, tag->value());
  if (auto* priv = std::get_if<PrivateTag>(&item)) {
    seed = mix(seed, std::hash<std::string>{}(priv->creator));
    // Group and element byte are packed as group<<8|element, so (0019,"ACME",0C) contributes
    // 0x190C.
    return mix(seed, (std::size_t{priv->group} << 8) | priv->element);
  }
  if (auto* index = std::get_if<Index>(&item)) return mix(seed, std::hash<std::uint64_t>{}(index->value));
  return mix(seed, 0);
}

std::size_t FieldPathHash::operator()(const FieldPath& path) const {
  // Starting from the length brings the step count into the hash, so a path and a longer one with
  // the same prefix start from different seeds.
  std::size_t seed = path.size();
  for (const NestedItem& item : path) seed = mix(seed, NestedItemHash{}(item));
  return seed;
}

// The creator is 1 to 64 characters with no backslash, quote or parenthesis, and spaces are
// allowed around each part.
const util::Regex& PRIVATE_TAG_RE() {
  static const util::Regex re = util::Regex::compile_fixed(
      R"re(^\(\s*([0-9A-Fa-f]{4})\s*,\s*"?([^\\\"()]{1,64})"?\s*,\s*([0-9A-Fa-f]{2})\s*\)$)re");
  return re;
}

const util::Regex& REPEATER_HEX_RE() {
  static const util::Regex re =
      util::Regex::compile_fixed(R"re(^(?:0x)?([56]0[Xx]{2}[0-9A-Fa-f]{4})$)re");
  return re;
}

const util::Regex& REPEATER_TUPLE_RE() {
  static const util::Regex re =
      util::Regex::compile_fixed(R"re(\(\s*([56]0[Xx]{2})\s*,\s*([0-9A-Fa-f]{4})\s*\))re");
  return re;
}

const util::Regex& DICOM_TAG_TUPLE_RE() {
  static const util::Regex re =
      util::Regex::compile_fixed(R"re(\(\s*([0-9a-fA-F]{4})\s*,\s*([0-9a-fA-F]{4})\s*\))re");
  return re;
}

Result<FieldPath> parse_nested_field(std::string_view text) {
  // A private tag is only ever a whole identifier; its creator may hold dots.
  if (auto m = text.starts_with('(') ? PRIVATE_TAG_RE().find(text) : std::nullopt) {
    auto group = parse_unsigned<std::uint16_t>(*m->group(1), 16);
    if (!group) return fail(fmt::format("Invalid private tag group in {}: {}", text, group.error()));
    auto element = parse_unsigned<std::uint8_t>(*m->group(3), 16);
    if (!element)
      return fail(fmt::format("Invalid private tag element in {}: {}", text, element.error()));
    return FieldPath{PrivateTag{std::string(*m->group(2)), *group, *element}};
  }

  FieldPath path;
  std::size_t begin = 0;
  while (true) {
    // Each dot ends a segment and the text after the last dot is the final one, so "A.0.B" gives
    // three steps; a failing segment aborts the whole path through KIV_TRY.
    std::size_t dot = text.find('.', begin);
    std::string_view segment =
        text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    path.push_back(KIV_TRY(parse_segment(segment)));
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return path;
}

std::string tag_keyword_or_hex(Tag tag) {
  // Also falls back to the hex form when the entry exists but its keyword is empty.
  if (const DictionaryEntry* entry = lookup_tag(tag); entry && !entry->keyword.empty())
    return std::string(entry->keyword);
  return to_string(tag);
}

std::string rewrite_tag_tuple(std::string_view text) {
  if (auto m = DICOM_TAG_TUPLE_RE().find(text))
    return fmt::format("{}{}", *m->group(1), *m->group(2));
  return std::string(text);
}

std::optional<std::string> repeater_tag(std::string_view text) {
  std::string tag;
  if (auto m = REPEATER_HEX_RE().find(text))
    tag = std::string(*m->group(1));
  else if (auto t = REPEATER_TUPLE_RE().find(text))
    tag = fmt::format("{}{}", *t->group(1), *t->group(2));
  else
    return std::nullopt;
  // The patterns accept "xx", "xX" or "XX", so lowercase is raised to give one spelling.
  for (char& c : tag)
    if (c == 'x') c = 'X';
  return tag;
}

std::optional<std::string> build_repeater_pattern(std::string_view text, bool anywhere) {
  const std::optional<std::string> tag = repeater_tag(text);
  if (!tag) return std::nullopt;
  std::string pattern;
  for (std::size_t i = 0; i < tag->size();) {
    // "XX" can only stand at the group's low byte, because the other characters are hex digits, so
    // exactly one pair is replaced.
    if (tag->compare(i, 2, "XX") == 0) {
      pattern += "[0-9A-Fa-f]{2}";
      i += 2;
    } else {
      pattern += (*tag)[i++];
    }
  }
  return (anywhere ? ".*" : "^") + pattern + "$";
}

}  // namespace kiv::dicom
