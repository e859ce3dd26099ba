/*
 * Checks the de-identification profile JSON Schema returned by profile_json_schema() against a
 * fixed expected shape, then writes it to disk. The schema text is produced once and parsed once
 * into an order-preserving document, and every test reads that shared copy. Some tests compare
 * exact key order from the document. Others re-parse into an unordered form so that only content
 * is compared. The recursive walk helper visits every nested object with a JSON-pointer-style
 * path, which lets tests apply a rule across the whole document.
 */
#include "kiv/deid/profile_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kiv::deid {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Caches the generated schema in a function-local static, so profile_json_schema() runs once per
// test binary no matter how many tests call this.
const std::string& text() {
  static const std::string t = profile_json_schema();
  return t;
}

// Parses with ordered_json so that object keys keep the order they have in the text; keys_of and
// the order tests depend on this.
const Json& doc() {
  static const Json d = Json::parse(text());
  return d;
}

// at() throws on a missing key, so a test that names an absent definition fails with an exception
// instead of reading a null.
const Json& definition(const std::string& name) { return doc().at("definitions").at(name); }

// Returns keys in document order because the parsed document is an ordered_json.
Keys keys_of(const Json& object) {
  Keys out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Key order inside a schema is not part of the contract; compare as sets.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Every object in the document, with its JSON pointer.
void walk(const Json& node, const std::string& where,
          const std::function<void(const Json&, const std::string&)>& visit) {
  // Visits the object before its children, so the callback sees a parent before its members. The
  // path appends raw keys and array indexes, for example "/definitions/FieldAction/anyOf/8".
  // Arrays are traversed but not themselves passed to visit. Scalars end the recursion.
  if (node.is_object()) {
    visit(node, where);
    for (const auto& [k, v] : node.items()) walk(v, where + "/" + k, visit);
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      walk(node[i], where + "/" + std::to_string(i), visit);
  }
}

// Expected sequence of all sixteen definitions. A definition added, removed or reordered must be
// reflected here.
const Keys kDefinitionOrder = {
    "DeidProfileV1",  "DicomSectionV1", "FieldAction",  "RemoveAction",
    "KeepAction",     "ReplaceWithAction", "IncrementDateAction", "JitterUnit",
    "IncrementDatetimeAction", "HashAction", "HashUidAction", "JitterAction",
    "JitterType",     "AllowlistEntry", "FilenameRule", "AgeUnit"};

// Shared description expected on each of the eight single-action definitions listed in
// kDescriptions.
const std::string kSelectorText =
    "Shared field selector: either a literal DICOM field `name` or a `regex` pattern.";

// The root must hold exactly four keys: the three checked here plus "definitions", which the other
// tests read through doc().
TEST(ProfileSchema, RootIsDraft7AndOffersTheVersionedProfile) {
  EXPECT_EQ(doc().at("$schema"), "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(doc().at("title"), "DeidProfile");
  EXPECT_EQ(doc().at("anyOf").dump(), R"([{"$ref":"#/definitions/DeidProfileV1"}])");
  // Streams the whole document on failure so an unexpected extra root key is visible.
  EXPECT_EQ(doc().size(), 4u) << doc().dump();
}

TEST(ProfileSchema, DefinitionsComeInWalkOrder) {
  EXPECT_EQ(keys_of(doc().at("definitions")), kDefinitionOrder);
}

// Re-dumping the parsed text must reproduce it byte for byte. This means the text already has
// nlohmann's compact formatting.
TEST(ProfileSchema, TextIsCompactJson) {
  EXPECT_EQ(Json::parse(text()).dump(), text());
  bool in_string = false;
  // Scans outside string literals only, so spaces inside descriptions are allowed while whitespace
  // between tokens fails.
  for (std::size_t i = 0; i < text().size(); ++i) {
    const char c = text()[i];
    if (in_string) {
      // Skips the character after a backslash so an escaped quote such as \" does not end the
      // string early.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else {
      // ASSERT stops at the first whitespace found, reporting its offset in the text.
      ASSERT_TRUE(c != ' ' && c != '\n' && c != '\t' && c != '\r') << "whitespace at " << i;
    }
  }
  // The lower bound of unsigned sizes is written as a float.
  EXPECT_NE(text().find(R"("minimum":0.0)"), std::string::npos);
}

// One row per object definition: its name, the exact property order and the exact required list.
struct ObjectCase {
  const char* definition;
  Keys properties;  // in document order
  Keys required;    // empty: no "required" key at all
};

// Twelve object definitions. The count test below relies on every definition with "properties"
// appearing here.
static const ObjectCase kObjects[] = {
    {"DeidProfileV1", {"version", "name", "description", "dicom"}, {}},
    {"DicomSectionV1",
     {"fields", "filenames", "file-filter", "date-increment", "date-format", "datetime-format",
      "jitter-date", "jitter-unit", "datetime-min", "datetime-max", "jitter-type", "jitter-range",
      "patient-age-from-birthdate", "patient-age-units", "recurse-sequence",
      "remove-private-tags", "remove-undefined", "uid-prefix-fields", "uid-suffix-fields",
      "uid-numeric-name", "replace-with-insert", "salt"},
     {}},
    {"RemoveAction", {"remove", "name", "regex"}, {"remove"}},
    {"KeepAction", {"keep", "name", "regex"}, {"keep"}},
    {"ReplaceWithAction", {"replace-with", "replace-with-insert", "name", "regex"},
     {"replace-with"}},
    {"IncrementDateAction",
     {"increment-date", "date-format", "date-increment-override", "jitter-date", "jitter-unit",
      "jitter-range", "datetime-min", "datetime-max", "name", "regex"},
     {"increment-date"}},
    {"IncrementDatetimeAction",
     {"increment-datetime", "datetime-format", "date-increment-override", "jitter-date",
      "jitter-unit", "jitter-range", "datetime-min", "datetime-max", "name", "regex"},
     {"increment-datetime"}},
    {"HashAction", {"hash", "name", "regex"}, {"hash"}},
    {"HashUidAction", {"hashuid", "name", "regex"}, {"hashuid"}},
    {"JitterAction", {"jitter", "jitter-type", "jitter-range", "jitter-min", "jitter-max", "name",
                      "regex"},
     {"jitter"}},
    {"AllowlistEntry", {"name", "regex"}, {}},
    {"FilenameRule", {"input-regex", "output"}, {"input-regex", "output"}},
};

// Each listed definition must be an object that rejects unknown keys, with properties in the
// listed order.
TEST(ProfileSchema, ObjectsAreClosedWithPropertiesInModelOrder) {
  for (const auto& c : kObjects) {
    SCOPED_TRACE(c.definition);
    const Json& d = definition(c.definition);
    EXPECT_EQ(d.at("type"), "object");
    EXPECT_EQ(d.at("additionalProperties"), false);
    EXPECT_EQ(keys_of(d.at("properties")), c.properties);
    if (c.required.empty()) {
      EXPECT_FALSE(d.contains("required"));
    } else {
      // Compares as a vector, so both the members and the order of "required" must match.
      EXPECT_EQ(d.at("required").get<Keys>(), c.required);
    }
  }
  // The remaining definitions are the field-action union and three enums.
  std::size_t objects = 0;
  // Counts definitions carrying "properties". The count must equal the twelve rows above, so a new
  // object definition without a row here fails. Sixteen definitions minus twelve leaves the four
  // noted above.
  for (const auto& [name, d] : doc().at("definitions").items())
    objects += d.contains("properties") ? 1 : 0;
  EXPECT_EQ(objects, std::size(kObjects));
}

// Property order follows the model, but "required" must be alphabetical. For example, FilenameRule
// lists "input-regex" before "output".
TEST(ProfileSchema, EveryRequiredListIsSorted) {
  walk(doc(), "", [](const Json& node, const std::string& where) {
    if (!node.contains("required")) return;
    const auto list = node.at("required").get<Keys>();
    EXPECT_TRUE(std::ranges::is_sorted(list)) << where;
  });
}

// Full expected definitions, compared without regard to key order.
struct ExactCase {
  const char* definition;
  const char* json;  // without its description, checked separately
};

// Ten definitions pinned in full. The indentation and line breaks inside the raw strings are
// ignored by the parser.
static const ExactCase kExact[] = {
    {"DeidProfileV1",
     R"({"type":"object","properties":{
          "version":{"default":1,"type":"integer","const":1},
          "name":{"type":["string","null"]},
          "description":{"type":["string","null"]},
          "dicom":{"anyOf":[{"$ref":"#/definitions/DicomSectionV1"},{"type":"null"}]}},
        "additionalProperties":false})"},
    {"RemoveAction",
     R"({"type":"object","required":["remove"],"properties":{
          "remove":{"type":"boolean"},
          "name":{"type":["string","null"]},"regex":{"type":["string","null"]}},
        "additionalProperties":false})"},
    {"ReplaceWithAction",
     R"({"type":"object","required":["replace-with"],"properties":{
          "replace-with":{"type":"string"},
          "replace-with-insert":{"type":["boolean","null"]},
          "name":{"type":["string","null"]},"regex":{"type":["string","null"]}},
        "additionalProperties":false})"},
    {"IncrementDateAction",
     R"({"type":"object","required":["increment-date"],"properties":{
          "increment-date":{"type":"boolean"},
          "date-format":{"type":["string","null"]},
          "date-increment-override":{"type":["number","null"],"format":"double"},
          "jitter-date":{"type":["boolean","null"]},
          "jitter-unit":{"anyOf":[{"$ref":"#/definitions/JitterUnit"},{"type":"null"}]},
          "jitter-range":{"type":["number","null"],"format":"double"},
          "datetime-min":{"type":["string","null"]},
          "datetime-max":{"type":["string","null"]},
          "name":{"type":["string","null"]},"regex":{"type":["string","null"]}},
        "additionalProperties":false})"},
    {"JitterAction",
     R"({"type":"object","required":["jitter"],"properties":{
          "jitter":{"type":"boolean"},
          "jitter-type":{"anyOf":[{"$ref":"#/definitions/JitterType"},{"type":"null"}]},
          "jitter-range":{"type":["number","null"],"format":"double"},
          "jitter-min":{"type":["number","null"],"format":"double"},
          "jitter-max":{"type":["number","null"],"format":"double"},
          "name":{"type":["string","null"]},"regex":{"type":["string","null"]}},
        "additionalProperties":false})"},
    {"AllowlistEntry",
     R"({"type":"object","properties":{
          "name":{"type":["string","null"]},"regex":{"type":["string","null"]}},
        "additionalProperties":false})"},
    {"FilenameRule",
     R"({"type":"object","required":["input-regex","output"],"properties":{
          "input-regex":{"type":"string"},"output":{"type":"string"}},
        "additionalProperties":false})"},
    {"JitterUnit", R"({"type":"string","enum":["weeks","days","hours","minutes","seconds"]})"},
    {"JitterType", R"({"type":"string","enum":["int","float"]})"},
    {"AgeUnit", R"({"type":"string","enum":["Y","M","D"]})"},
};

TEST(ProfileSchema, DefinitionsHaveTheirExactShape) {
  for (const auto& c : kExact) {
    // Takes a copy, because the cached document is const and must stay intact for other tests.
    // erase is a no-op for the enums, which carry no description.
    Json d = definition(c.definition);
    d.erase("description");
    // Both sides go through nlohmann::json's unordered form, so only key order may differ. Array
    // order, as in "enum" or "type", still counts.
    EXPECT_EQ(unordered(d), nlohmann::json::parse(c.json)) << c.definition << ": " << d.dump();
  }
}

// One expected property schema of the DICOM section, keyed by property name.
struct PropertyCase {
  const char* key;
  const char* json;
};

// Every section key is optional: scalars and arrays gain "null" in "type",
// references gain a null alternative.
static const PropertyCase kSectionProperties[] = {
    {"fields", R"({"type":["array","null"],"items":{"$ref":"#/definitions/FieldAction"}})"},
    {"filenames", R"({"type":["array","null"],"items":{"$ref":"#/definitions/FilenameRule"}})"},
    {"file-filter", R"({"default":null,"type":["array","null"],"items":{"type":"string"}})"},
    {"date-increment", R"({"type":["number","null"],"format":"double"})"},
    {"date-format", R"({"type":["string","null"]})"},
    {"datetime-format", R"({"type":["string","null"]})"},
    {"jitter-date", R"({"type":["boolean","null"]})"},
    {"jitter-unit", R"({"anyOf":[{"$ref":"#/definitions/JitterUnit"},{"type":"null"}]})"},
    {"datetime-min", R"({"type":["string","null"]})"},
    {"datetime-max", R"({"type":["string","null"]})"},
    {"jitter-type", R"({"anyOf":[{"$ref":"#/definitions/JitterType"},{"type":"null"}]})"},
    {"jitter-range", R"({"type":["number","null"],"format":"double"})"},
    {"patient-age-from-birthdate", R"({"type":["boolean","null"]})"},
    {"patient-age-units", R"({"anyOf":[{"$ref":"#/definitions/AgeUnit"},{"type":"null"}]})"},
    {"recurse-sequence", R"({"type":["boolean","null"]})"},
    {"remove-private-tags", R"({"type":["boolean","null"]})"},
    {"remove-undefined", R"({"type":["boolean","null"]})"},
    {"uid-prefix-fields", R"({"type":["integer","null"],"format":"uint","minimum":0.0})"},
    {"uid-suffix-fields", R"({"type":["integer","null"],"format":"uint","minimum":0.0})"},
    {"uid-numeric-name", R"({"type":["string","null"]})"},
    {"replace-with-insert", R"({"type":["boolean","null"]})"},
    {"salt", R"({"type":["string","null"]})"},
};

// Every DicomSectionV1 property must match its row here exactly after key order is dropped.
TEST(ProfileSchema, SectionKeysAreNullable) {
  const Json& props = definition("DicomSectionV1").at("properties");
  // ASSERT first, so a missing or extra section key is reported as a count mismatch before the
  // per-key lookups.
  ASSERT_EQ(props.size(), std::size(kSectionProperties));
  for (const auto& c : kSectionProperties) {
    // props.at throws if a listed key is absent.
    EXPECT_EQ(unordered(props.at(c.key)), nlohmann::json::parse(c.json))
        << c.key << ": " << props.at(c.key).dump();
  }
  // Optionality must come from "null" in "type" or a null alternative. The word "nullable" may not
  // appear anywhere in the text, descriptions included.
  EXPECT_EQ(text().find("nullable"), std::string::npos);
}

// Every "$ref" object must hold only that key, and must point into "#/definitions/" at a
// definition that exists.
TEST(ProfileSchema, RefsStandAloneAndResolve) {
  std::size_t refs = 0;
  walk(doc(), "", [&](const Json& node, const std::string& where) {
    if (!node.contains("$ref")) return;
    // Counted so the total can be pinned. The root contributes one, DeidProfileV1 one, the section
    // five, and FieldAction nine.
    ++refs;
    EXPECT_EQ(node.size(), 1u) << where << ": " << node.dump();
    const auto target = node.at("$ref").get<std::string>();
    const std::string prefix = "#/definitions/";
    // An ASSERT inside the lambda returns only from that one visit, so the walk still goes on to
    // later references.
    ASSERT_TRUE(target.starts_with(prefix)) << where;
    EXPECT_TRUE(doc().at("definitions").contains(target.substr(prefix.size()))) << target;
  });
  // Any reference added or removed anywhere in the schema must update this count.
  EXPECT_EQ(refs, 19u);
}

// FieldAction has only a description and a nine-way anyOf.
TEST(ProfileSchema, FieldActionOffersEveryKindOnce) {
  const Json& d = definition("FieldAction");
  // Compared in order, so "description" must precede "anyOf".
  EXPECT_EQ(keys_of(d), (Keys{"description", "anyOf"}));
  const Json& kinds = d.at("anyOf");
  ASSERT_EQ(kinds.size(), 9u);
  const Keys refs = {"RemoveAction", "KeepAction", "ReplaceWithAction", "IncrementDateAction",
                     "IncrementDatetimeAction", "HashAction", "HashUidAction", "JitterAction"};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    // The first eight alternatives must each be a bare reference, in exactly this order.
    EXPECT_EQ(kinds[i], Json({{"$ref", "#/definitions/" + refs[i]}})) << i;
  }
  // The last alternative has a description of its own, so its reference
  // moves into "allOf".
  EXPECT_EQ(keys_of(kinds[8]), (Keys{"description", "allOf"}));
  // A "$ref" must stand alone under the rule checked above. Putting the reference inside "allOf"
  // lets the ninth alternative carry its own description.
  EXPECT_EQ(kinds[8].at("allOf").dump(), R"([{"$ref":"#/definitions/AllowlistEntry"}])");
}

// Pointer uses the same path format that walk builds. The text is a std::string so that rows can
// copy kSelectorText.
struct DescriptionCase {
  const char* pointer;
  std::string text;
};

// The complete set of descriptions in the schema. Any description found elsewhere, or missing
// here, fails the map comparison.
static const DescriptionCase kDescriptions[] = {
    {"/definitions/FieldAction/description",
     "A single field de-identification action. Exactly one action key must be present, or the "
     "entry may have no action (allowlist-only, useful with `remove-undefined`).\n\nThis "
     "profile format is shared with other tools that support actions this engine doesn't (e.g. "
     "`encrypt`/`decrypt` \u2014 see [`KNOWN_FOREIGN_ACTION_KEYS`]). A *documented* foreign "
     "action is tolerated as an allowlist-equivalent no-op, warned via "
     "[`DicomSectionV1::validate`]. Anything else unrecognized (a typo like `remvoe`, or "
     "multiple of this engine's own keys at once) is still a parse error \u2014 almost "
     "certainly a mistake, not a cross-tool field."},
    {"/definitions/FieldAction/anyOf/8/description",
     "Field with no action recognized by this engine \u2014 used as an allowlist entry "
     "alongside `remove-undefined`, or as the tolerant fallback for an action key belonging to "
     "another tool sharing this profile format."},
    {"/definitions/RemoveAction/description", kSelectorText},
    {"/definitions/KeepAction/description", kSelectorText},
    {"/definitions/ReplaceWithAction/description", kSelectorText},
    {"/definitions/IncrementDateAction/description", kSelectorText},
    {"/definitions/IncrementDatetimeAction/description", kSelectorText},
    {"/definitions/HashAction/description", kSelectorText},
    {"/definitions/HashUidAction/description", kSelectorText},
    {"/definitions/JitterAction/description", kSelectorText},
    {"/definitions/AllowlistEntry/description",
     "A field entry with no action recognized by this engine \u2014 used with "
     "`remove-undefined` to allowlist a field, or as the fallback for an action key belonging "
     "to another tool (see [`FieldAction`]'s doc comment)."},
    {"/definitions/FilenameRule/description",
     "A filename rewrite rule: match the source name with `input-regex`, build the new name "
     "from `output`. `output` may reference named capture groups from the regex, and \u2014 for "
     "sections that can read them \u2014 file metadata fields, both as `{name}`."},
};

// Gathers every description keyword into a pointer-to-text map and compares it with the expected
// map as a whole.
TEST(ProfileSchema, DescriptionsAreExactAndNowhereElse) {
  std::map<std::string, std::string> expected;
  for (const auto& c : kDescriptions) expected[c.pointer] = c.text;
  std::map<std::string, std::string> found;
  walk(doc(), "", [&](const Json& node, const std::string& where) {
    // "description" is also a profile key; only the schema keyword counts.
    if (where.ends_with("/properties")) return;
    if (node.contains("description"))
      found[where + "/description"] = node.at("description").get<std::string>();
    // "title" is allowed only at the root, whose path is the empty string.
    if (node.contains("title")) {
      EXPECT_EQ(where, "") << "title at " << where;
    }
  });
  EXPECT_EQ(found, expected);
}

// Any node whose "type" mentions number must declare format double. Integer nodes must declare
// uint with a float minimum, unless they are a const. For example, "version" is skipped as const
// 1, while "uid-prefix-fields" is checked.
TEST(ProfileSchema, NumbersAreDoublesAndSizesUnsigned) {
  walk(doc(), "", [](const Json& node, const std::string& where) {
    if (!node.contains("type")) return;
    // Dumping "type" handles both the single-string and the array form with one quoted-substring
    // search.
    const std::string types = node.at("type").dump();
    if (types.find("\"number\"") != std::string::npos) {
      // value() returns "" for a missing format, so absence fails the comparison instead of
      // throwing.
      EXPECT_EQ(node.value("format", ""), "double") << where;
    }
    if (types.find("\"integer\"") != std::string::npos && !node.contains("const")) {
      EXPECT_EQ(node.value("format", ""), "uint") << where;
      ASSERT_TRUE(node.contains("minimum")) << where;
      // A minimum written as 0.0 parses as a float, while a plain 0 would parse as an integer and
      // fail here.
      EXPECT_TRUE(node.at("minimum").is_number_float()) << where;
    }
  });
}

// Leaves the document beside the test binary so that outside tools (a
// JSON Schema meta-validator, say) can check it without the Python module.
TEST(ProfileSchema, WritesTheDocumentBesideTheTests) {
  namespace fs = std::filesystem;
  // The error_code overload reports failure instead of throwing. This happens, for instance, where
  // /proc/self/exe does not exist.
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Falls back to the working directory when the executable path cannot be read.
  if (ec || dir.empty()) dir = fs::current_path();
  const fs::path out = dir / "deid_profile_schema.json";
  {
    // Binary mode keeps the bytes unchanged, and trunc replaces any earlier copy. The inner scope
    // closes and flushes the file before it is read back.
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f) << out;
    f << text();
  }
  std::ifstream f(out, std::ios::binary);
  const std::string back{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // The file must hold exactly the schema text.
  EXPECT_EQ(back, text());
}

}  // namespace
}  // namespace kiv::deid
