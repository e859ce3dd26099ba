// A YAML document read into a plain value tree. Plain scalars are typed by
// the YAML 1.2 core schema (null, booleans, decimal/0o/0x integers, floats
// with .inf and .nan); quoted and block scalars are always text. Tags are
// dropped once they have decided a scalar's type. Every value remembers
// where it started so that later readers can point at it.
//
//   auto doc = deid::load_yaml("dicom:\n  remove-undefined: true\n");
//   if (!doc) return format_yaml_error(doc.error());   // "2:3: ..."
//
// Loading also refuses what the parser lets through: duplicate keys in a
// mapping, more than one document, nesting or alias expansion past fixed
// limits (a few lines of aliases must not expand into gigabytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::deid {

// Line and column, both counted from 1; the column counts bytes.
struct YamlMark {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const YamlMark&, const YamlMark&) = default;
};

struct YamlPair;

struct YamlValue {
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  using Sequence = std::vector<YamlValue>;
  // Pairs in document order; keys are unique.
  using Mapping = std::vector<YamlPair>;
  // std::uint64_t holds only integers above the std::int64_t range.
  using Data = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string,
                            Sequence, Mapping>;

  Data data;
  std::optional<YamlMark> mark;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&data); }
  // The mapping's value under the text key `key`, if any.
  const YamlValue* find(std::string_view key) const;

  // Same data; where it was written does not matter.
  friend bool operator==(const YamlValue& a, const YamlValue& b);
};

// A key and its value. Not a std::pair: a pair holding the type that holds
// it is one clang cannot complete.
struct YamlPair {
  YamlValue first;
  YamlValue second;
  friend bool operator==(const YamlPair&, const YamlPair&) = default;
};

inline bool operator==(const YamlValue& a, const YamlValue& b) { return a.data == b.data; }

// What the reader says went wrong, and where: `path` names the value in the
// document ("dicom.fields[0].remove"), empty for the document itself.
struct YamlError {
  std::optional<YamlMark> mark;
  std::string path;
  std::string message;

  // "{path}: {message}", or the message alone at the document level.
  std::string text() const;
};

template <class T>
using YamlResult = std::expected<T, YamlError>;

// "{line}:{column}: {text}" when the error has a position, else the text.
std::string format_yaml_error(const YamlError& error);

// The one document of `text`. No document at all (empty text, comments
// only) gives a null value without a mark.
YamlResult<YamlValue> load_yaml(std::string_view text);

// A value as an error message names it: `string "abc"`, "integer `5`",
// "floating point `2.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const YamlValue& value);

// The kind alone, for values that must not be echoed: "integer", "string", ...
std::string describe_kind(const YamlValue& value);

// Display text of a mapping key in paths and messages: texts as they are,
// numbers, booleans and null as written in canonical form.
std::string key_text(const YamlValue& key);

// `text` between double quotes, with quotes, backslashes and control
// characters escaped: "a\"b" for a"b.
std::string quoted_text(std::string_view text);

}  // namespace kiv::deid
