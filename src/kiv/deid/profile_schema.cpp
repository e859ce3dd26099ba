/*
 * Builds the JSON Schema (draft 7) of the profile format with nlohmann's ordered_json, so keys
 * serialise in the order they were inserted. build_schema fills a definitions object from small
 * builders and wraps it in a root that points at DeidProfileV1. The `dicom` section's properties
 * come from DICOM_SECTION_KEYS through setting_schema, which follows the same type list as the
 * loader's read_setting. The action entries take their option keys from ACTION_OPTIONS.
 * profile_json_schema builds and serialises the document once, on first call, into a
 * function-local static string.
 */
#include "kiv/deid/profile_schema.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv/deid/profile.hpp"

namespace kiv::deid {

namespace {

using Json = nlohmann::ordered_json;

// Written as the root's `$schema` value.
constexpr std::string_view kDraft7MetaSchema = "http://json-schema.org/draft-07/schema#";
// Prefix of every reference: ref("JitterUnit") gives {"$ref": "#/definitions/JitterUnit"}.
constexpr std::string_view kDefinitionsPath = "#/definitions/";

// Attached as the description of every action object built by `action`.
constexpr const char* kSelectorDescription =
    "Shared field selector: either a literal DICOM field `name` or a `regex` pattern.";

constexpr const char* kAllowlistEntryDescription =
    "A field entry with no action recognized by this engine — used with `remove-undefined` to "
    "allowlist a field, or as the fallback for an action key belonging to another tool (see "
    "[`FieldAction`]'s doc comment).";

constexpr const char* kAllowlistAlternativeDescription =
    "Field with no action recognized by this engine — used as an allowlist entry alongside "
    "`remove-undefined`, or as the tolerant fallback for an action key belonging to another "
    "tool sharing this profile format.";

constexpr const char* kFieldActionDescription =
    "A single field de-identification action. Exactly one action key must be present, or the "
    "entry may have no action (allowlist-only, useful with `remove-undefined`).\n"
    "\n"
    "This profile format is shared with other tools that support actions this engine doesn't "
    "(e.g. `encrypt`/`decrypt` — see [`KNOWN_FOREIGN_ACTION_KEYS`]). A *documented* foreign "
    "action is tolerated as an allowlist-equivalent no-op, warned via "
    "[`DicomSectionV1::validate`]. Anything else unrecognized (a typo like `remvoe`, or "
    "multiple of this engine's own keys at once) is still a parse error — almost certainly a "
    "mistake, not a cross-tool field.";

constexpr const char* kFilenameRuleDescription =
    "A filename rewrite rule: match the source name with `input-regex`, build the new name from "
    "`output`. `output` may reference named capture groups from the regex, and — for sections "
    "that can read them — file metadata fields, both as `{name}`.";

// Key order inside each schema follows the generator this format was first
// described with: metadata, then type and format, enum, const, combinators,
// number bounds, items, then the object keywords.

Json ref(std::string_view definition) {
  // A one-key object, so it can be placed wherever a schema is expected.
  return Json{{"$ref", std::string(kDefinitionsPath).append(definition)}};
}

Json type(std::string_view name) { return Json{{"type", name}}; }

// An optional value admits null beside its own type.
Json nullable(std::string_view name) { return Json{{"type", Json::array({name, "null"})}}; }

// Gives {"type": ["number", "null"], "format": "double"}.
Json nullable_number() {
  Json out = nullable("number");
  out["format"] = "double";
  return out;
}

// The minimum is stored as the double 0.0, so it serialises as 0.0 rather than 0.
Json nullable_uint() {
  Json out = nullable("integer");
  out["format"] = "uint";
  out["minimum"] = 0.0;
  return out;
}

// A reference cannot share a `type` array with null, so the null case is a second anyOf branch.
Json nullable_ref(std::string_view definition) {
  return Json{{"anyOf", Json::array({ref(definition), type("null")})}};
}

Json nullable_array(Json items) {
  Json out = nullable("array");
  out["items"] = std::move(items);
  return out;
}

// The enum lists the values in the order given, which is the order users see.
Json string_enum(std::initializer_list<std::string_view> values) {
  Json out = type("string");
  out["enum"] = Json::array();
  for (auto v : values) out["enum"].push_back(v);
  return out;
}

// One property of an object schema; `required` puts its key in the object's `required` list.
struct Property {
  std::string_view key;
  Json schema;
  bool required = false;
};

// The output key order is fixed: description (when given), type, required, properties,
// additionalProperties. Properties keep their vector order, and `required` is omitted when no
// property sets it.
Json object(std::vector<Property> properties, const char* description = nullptr) {
  Json out = Json::object();
  if (description != nullptr) out["description"] = description;
  out["type"] = "object";
  std::vector<std::string> required;
  for (const auto& p : properties)
    if (p.required) required.emplace_back(p.key);
  // Sorted by name, so the list does not follow property order; FilenameRule gives ["input-regex",
  // "output"].
  std::ranges::sort(required);
  if (!required.empty()) out["required"] = std::move(required);
  Json props = Json::object();
  for (auto& p : properties) props[std::string(p.key)] = std::move(p.schema);
  out["properties"] = std::move(props);
  // Stricter than the loader on purpose: unknown keys are someone's mistake
  // or another tool's business, never this engine's.
  out["additionalProperties"] = false;
  return out;
}

// An OptionType value that matches no case falls through to a nullable string.
Json option_schema(OptionType type) {
  switch (type) {
    case OptionType::Flag: return nullable("boolean");
    case OptionType::Number: return nullable_number();
    case OptionType::Text: return nullable("string");
    case OptionType::JitterUnit: return nullable_ref("JitterUnit");
    case OptionType::JitterType: return nullable_ref("JitterType");
  }
  return nullable("string");
}

// An action entry: its flag first, then its options, then the selector keys.
Json action(std::string_view key, Json flag) {
  std::vector<Property> properties;
  properties.push_back({key, std::move(flag), true});
  for (const ActionOption& o : ACTION_OPTIONS)
    if (o.action == key) properties.push_back({o.key, option_schema(o.type)});
  properties.push_back({"name", nullable("string")});
  properties.push_back({"regex", nullable("string")});
  return object(std::move(properties), kSelectorDescription);
}

// `version` admits only the integer 1 and defaults to it. The other keys may be null. Since
// object() forbids extra properties, the other tools' keys that the loader keeps fail against this
// schema.
Json deid_profile_v1() {
  Json version = Json{{"default", 1}, {"type", "integer"}, {"const", 1}};
  return object({{"version", std::move(version)},
                 {"name", nullable("string")},
                 {"description", nullable("string")},
                 {"dicom", nullable_ref("DicomSectionV1")}});
}

// A section setting's schema, by the type it is stored as.
template <class T>
Json setting_schema() {
  if constexpr (std::is_same_v<T, std::vector<FieldAction>>) return nullable_array(ref("FieldAction"));
  else if constexpr (std::is_same_v<T, std::vector<FilenameRule>>) return nullable_array(ref("FilenameRule"));
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Starting from {"default": null} and merging the rest in with update puts `default` ahead of
    // `type` and `items` in the output.
    Json patterns = Json{{"default", nullptr}};
    patterns.update(nullable_array(type("string")));
    return patterns;
  } else if constexpr (std::is_same_v<T, double>) return nullable_number();
  else if constexpr (std::is_same_v<T, std::string>) return nullable("string");
  else if constexpr (std::is_same_v<T, bool>) return nullable("boolean");
  else if constexpr (std::is_same_v<T, JitterUnit>) return nullable_ref("JitterUnit");
  else if constexpr (std::is_same_v<T, JitterType>) return nullable_ref("JitterType");
  else if constexpr (std::is_same_v<T, AgeUnit>) return nullable_ref("AgeUnit");
  else return nullable_uint();
}

// One property per DICOM_SECTION_KEYS entry, in table order, none required. T is the value_type of
// the member's optional, found through a member pointer applied in an unevaluated decltype.
Json dicom_section_v1() {
  std::vector<Property> properties;
  for (const SectionKey& key : DICOM_SECTION_KEYS)
    properties.push_back({key.name, std::visit([](auto member) {
                            using T = typename std::remove_reference_t<decltype(DicomSectionV1{}.*member)>::value_type;
                            return setting_schema<T>();
                          }, key.member)});
  return object(std::move(properties));
}

// Eight action references, then the allowlist alternative last, all under a single anyOf.
Json field_action() {
  Json kinds = Json::array();
  for (auto name : {"RemoveAction", "KeepAction", "ReplaceWithAction", "IncrementDateAction",
                    "IncrementDatetimeAction", "HashAction", "HashUidAction", "JitterAction"})
    kinds.push_back(ref(name));
  // A reference cannot carry siblings in draft 7, so the alternative's own
  // description sits beside an allOf that holds the reference alone.
  kinds.push_back(Json{{"description", kAllowlistAlternativeDescription},
                       {"allOf", Json::array({ref("AllowlistEntry")})}});
  return Json{{"description", kFieldActionDescription}, {"anyOf", std::move(kinds)}};
}

// The root's keys come out as $schema, title, anyOf and definitions, in that order.
Json build_schema() {
  // Definitions in the order a depth-first walk of the profile first meets
  // each type: the section, its field entries and their enums, then the
  // filename rule and the age unit that come later in the section.
  Json definitions = Json::object();
  definitions["DeidProfileV1"] = deid_profile_v1();
  definitions["DicomSectionV1"] = dicom_section_v1();
  definitions["FieldAction"] = field_action();
  definitions["RemoveAction"] = action("remove", type("boolean"));
  definitions["KeepAction"] = action("keep", type("boolean"));
  definitions["ReplaceWithAction"] = action("replace-with", type("string"));
  definitions["IncrementDateAction"] = action("increment-date", type("boolean"));
  definitions["JitterUnit"] = string_enum({"weeks", "days", "hours", "minutes", "seconds"});
  definitions["IncrementDatetimeAction"] = action("increment-datetime", type("boolean"));
  definitions["HashAction"] = action("hash", type("boolean"));
  definitions["HashUidAction"] = action("hashuid", type("boolean"));
  definitions["JitterAction"] = action("jitter", type("boolean"));
  definitions["JitterType"] = string_enum({"int", "float"});
  definitions["AllowlistEntry"] = object(
      {{"name", nullable("string")}, {"regex", nullable("string")}}, kAllowlistEntryDescription);
  definitions["FilenameRule"] = object(
      {{"input-regex", type("string"), true}, {"output", type("string"), true}},
      kFilenameRuleDescription);
  // Only the upper-case letters appear, although the loader also takes lower case.
  definitions["AgeUnit"] = string_enum({"Y", "M", "D"});

  Json root = Json::object();
  root["$schema"] = kDraft7MetaSchema;
  root["title"] = "DeidProfile";
  // The versioned profile has a single alternative so far.
  root["anyOf"] = Json::array({ref("DeidProfileV1")});
  root["definitions"] = std::move(definitions);
  return root;
}

}  // namespace

// The static is initialised once even with concurrent first calls. Each call returns its own copy
// of the text.
std::string profile_json_schema() {
  // The document is fixed, so it is built and serialised once.
  static const std::string text = build_schema().dump();
  return text;
}

}  // namespace kiv::deid
