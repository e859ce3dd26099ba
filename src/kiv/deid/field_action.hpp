// One entry of a profile's `fields` list: a selector, at most one action of
// this engine with its options, and the keys of other tools' documented
// actions, which are carried along but never applied.
//
//   - name: PatientName          -> RemoveAction{selector.name = "PatientName",
//     remove: true                               remove = true}
//   - name: PatientID            -> AllowlistEntry{foreign_keys = {"encrypt"}}
//     encrypt: true
//
// Unknown keys fail the entry ("unknown key 'remvoe' — did you mean
// 'remove'?"), so a typo never silently turns an action into an allowlist.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv/deid/profile_units.hpp"
#include "kiv/deid/yaml_value.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// This engine's action keys, in the order messages list them.
inline constexpr std::array<std::string_view, 8> FIELD_ACTION_KEYS = {
    "remove", "keep", "replace-with", "increment-date", "increment-datetime",
    "hash",   "hashuid", "jitter"};

// The option keys each action of this engine may carry, with what their
// values are: the one list the loader and the JSON Schema work from.
enum class OptionType { Flag, Number, Text, JitterUnit, JitterType };
struct ActionOption {
  std::string_view action;
  std::string_view key;
  OptionType type;
};
inline constexpr std::array<ActionOption, 19> ACTION_OPTIONS = {{
    {"replace-with", "replace-with-insert", OptionType::Flag},
    {"increment-date", "date-format", OptionType::Text},
    {"increment-date", "date-increment-override", OptionType::Number},
    {"increment-date", "jitter-date", OptionType::Flag},
    {"increment-date", "jitter-unit", OptionType::JitterUnit},
    {"increment-date", "jitter-range", OptionType::Number},
    {"increment-date", "datetime-min", OptionType::Text},
    {"increment-date", "datetime-max", OptionType::Text},
    {"increment-datetime", "datetime-format", OptionType::Text},
    {"increment-datetime", "date-increment-override", OptionType::Number},
    {"increment-datetime", "jitter-date", OptionType::Flag},
    {"increment-datetime", "jitter-unit", OptionType::JitterUnit},
    {"increment-datetime", "jitter-range", OptionType::Number},
    {"increment-datetime", "datetime-min", OptionType::Text},
    {"increment-datetime", "datetime-max", OptionType::Text},
    {"jitter", "jitter-type", OptionType::JitterType},
    {"jitter", "jitter-range", OptionType::Number},
    {"jitter", "jitter-min", OptionType::Number},
    {"jitter", "jitter-max", OptionType::Number},
}};

// Actions of other tools sharing the profile format, with the option keys
// that may accompany each.
struct ForeignAction {
  std::string_view key;
  std::span<const std::string_view> options;
};
namespace detail {
inline constexpr std::string_view kEncryptOptions[] = {"secret-key", "public-key",
                                                       "asymmetric-encryption"};
inline constexpr std::string_view kDecryptOptions[] = {"secret-key", "private-key",
                                                       "asymmetric-encryption"};
inline constexpr std::string_view kRegexSubOptions[] = {"input-regex", "output", "groups"};
}  // namespace detail
inline constexpr std::array<ForeignAction, 4> KNOWN_FOREIGN_ACTION_KEYS = {{
    {"identity", {}},
    {"encrypt", detail::kEncryptOptions},
    {"decrypt", detail::kDecryptOptions},
    {"regex-sub", detail::kRegexSubOptions},
}};

// Which elements an entry acts on. With both set, `regex` decides; with
// neither, the entry selects nothing.
struct FieldSelector {
  std::optional<std::string> name;   // field-path grammar
  std::optional<std::string> regex;  // matched against the data set's path texts
  friend bool operator==(const FieldSelector&, const FieldSelector&) = default;
};

// An action whose switch is false is kept but does nothing when applied.
struct RemoveAction {
  FieldSelector selector;
  bool remove = false;
  std::vector<std::string> foreign_keys;
};

struct KeepAction {
  FieldSelector selector;
  bool keep = false;
  std::vector<std::string> foreign_keys;
};

struct ReplaceWithAction {
  FieldSelector selector;
  std::string replace_with;  // numbers arrive as their decimal text, sequences as ""
  std::optional<bool> replace_with_insert;
  std::vector<std::string> foreign_keys;
};

// The options increment-date and increment-datetime share; each action
// adds its switch and its format.
struct DateShiftOptions {
  std::optional<double> date_increment_override;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<double> jitter_range;
  std::optional<std::string> datetime_min;
  std::optional<std::string> datetime_max;
};

struct IncrementDateAction : DateShiftOptions {
  FieldSelector selector;
  bool increment_date = false;
  std::optional<std::string> date_format;
  std::vector<std::string> foreign_keys;
};

struct IncrementDatetimeAction : DateShiftOptions {
  FieldSelector selector;
  bool increment_datetime = false;
  std::optional<std::string> datetime_format;
  std::vector<std::string> foreign_keys;
};

struct HashAction {
  FieldSelector selector;
  bool hash = false;
  std::vector<std::string> foreign_keys;
};

struct HashUidAction {
  FieldSelector selector;
  bool hashuid = false;
  std::vector<std::string> foreign_keys;
};

struct JitterAction {
  FieldSelector selector;
  bool jitter = false;
  std::optional<JitterType> jitter_type;
  std::optional<double> jitter_range;
  std::optional<double> jitter_min;
  std::optional<double> jitter_max;
  std::vector<std::string> foreign_keys;
};

// No action of this engine: keeps its fields under remove-undefined, and is
// what an entry carrying only another tool's action becomes.
struct AllowlistEntry {
  FieldSelector selector;
  std::vector<std::string> foreign_keys;
};

struct FieldAction {
  using Kind = std::variant<RemoveAction, KeepAction, ReplaceWithAction, IncrementDateAction,
                            IncrementDatetimeAction, HashAction, HashUidAction, JitterAction,
                            AllowlistEntry>;
  Kind kind;

  const FieldSelector& selector() const;
  // Other tools' keys the entry held, in document order.
  const std::vector<std::string>& foreign_keys() const;

  // Reads one `fields` element; the error is the message without position.
  static Result<FieldAction> from_value(const YamlValue& value);
};

// from_value for the loader: errors carry the entry's path and position.
YamlResult<FieldAction> read_field_action(const YamlValue& value, const std::string& path);

}  // namespace kiv::deid
