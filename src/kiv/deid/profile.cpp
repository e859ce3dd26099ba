/*
 * Turns profile text into a DeidProfile. from_yaml parses the YAML, rejects an integer version
 * other than 1 before any typed read, then read_profile_v1 walks the top-level mapping. The
 * `dicom` section goes through read_section, which looks each key up in DICOM_SECTION_KEYS and
 * uses that entry's member pointer to choose a reader by the stored type. Keys the table does not
 * name are kept in other_keys for validation to report. A typed-read error stops the load at that
 * key and is reported as the same Yaml kind of ProfileParseError as a parse error.
 */
#include "kiv/deid/profile.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "kiv/deid/profile_schema.hpp"
#include "kiv/deid/yaml_read.hpp"

namespace kiv::deid {
namespace {

// A mapping key that the model names: it has to be text.
YamlResult<std::string_view> key_of(const YamlValue& key, const std::string& path) {
  // The view points into the key's own string, so it stays valid only while the mapping it came
  // from is alive.
  if (const std::string* s = key.as_string()) return std::string_view(*s);
  return std::unexpected(type_error(key, path, "a string key"));
}

// The element type comes from the reader's result, for example FieldAction for read_field_action.
// Each item is read at index_path(path, i), and the first item that fails ends the whole list.
template <class Read>
auto read_list(const YamlValue& value, const std::string& path, Read read)
    -> YamlResult<std::vector<typename decltype(read(value, path))::value_type>> {
  const YamlValue::Sequence* items = value.as_sequence();
  if (!items) return std::unexpected(type_error(value, path, "a sequence"));
  std::vector<typename decltype(read(value, path))::value_type> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i)
    out.push_back(KIV_TRY(read((*items)[i], index_path(path, i))));
  return out;
}

// Both keys are required. Any other key, including one that is not text, fails with an error
// placed at that key. If the mapping holds a key twice, the later value replaces the earlier one.
YamlResult<FilenameRule> read_filename_rule(const YamlValue& value, const std::string& path) {
  const YamlValue::Mapping* mapping = value.as_mapping();
  if (!mapping) return std::unexpected(type_error(value, path, "a filename rule mapping"));
  std::optional<std::string> input_regex, output;
  for (const auto& [key, v] : *mapping) {
    const std::string* name = key.as_string();
    if (name && *name == "input-regex") {
      input_regex = KIV_TRY(read_string(v, child_path(path, *name)));
    } else if (name && *name == "output") {
      output = KIV_TRY(read_string(v, child_path(path, *name)));
    } else {
      return std::unexpected(value_error(
          key, path,
          fmt::format("unknown field `{}`, expected `input-regex` or `output`", key_text(key))));
    }
  }
  // When both fields are missing, only `input-regex` is reported.
  if (!input_regex) return std::unexpected(value_error(value, path, "missing field `input-regex`"));
  if (!output) return std::unexpected(value_error(value, path, "missing field `output`"));
  return FilenameRule{std::move(*input_regex), std::move(*output)};
}

// The salt is a secret: a value of the wrong type is named by its kind alone.
YamlResult<std::string> read_secret(const YamlValue& value, const std::string& path) {
  // A string is returned unchanged; only the path and describe_kind(value) go into the error.
  if (const std::string* s = value.as_string()) return *s;
  return std::unexpected(value_error(
      value, path, fmt::format("invalid type: {}, expected a string", describe_kind(value))));
}

// One pattern or a list of them.
YamlResult<std::vector<std::string>> read_file_filter(const YamlValue& value,
                                                      const std::string& path) {
  // A bare string becomes a one-item list. In a sequence, the first item that is not text ends the
  // loop, so the size check fails: ["*.dcm", 3] keeps 1 of 2 items and is rejected. An empty
  // sequence gives an empty list, which the section header reads as matching no file.
  if (const std::string* s = value.as_string()) return std::vector<std::string>{*s};
  if (const YamlValue::Sequence* items = value.as_sequence()) {
    std::vector<std::string> patterns;
    for (const YamlValue& item : *items) {
      const std::string* s = item.as_string();
      if (!s) break;
      patterns.push_back(*s);
    }
    if (patterns.size() == items->size()) return patterns;
  }
  return std::unexpected(
      value_error(value, path, "data did not match any variant of untagged enum StringOrVec"));
}

YamlResult<std::vector<FieldAction>> read_fields(const YamlValue& value,
                                                 const std::string& path) {
  return read_list(value, path, read_field_action);
}

YamlResult<std::vector<FilenameRule>> read_filenames(const YamlValue& value,
                                                     const std::string& path) {
  return read_list(value, path, read_filename_rule);
}

// The reader of a section setting, by the type it is stored as.
template <class T>
YamlResult<T> read_setting(const YamlValue& value, const std::string& path, bool secret) {
  // The branches follow SectionMember's alternatives; the final else can only be std::uint64_t.
  // `secret` matters only for strings, and in DICOM_SECTION_KEYS only `salt` sets it.
  if constexpr (std::is_same_v<T, std::vector<FieldAction>>) return read_fields(value, path);
  else if constexpr (std::is_same_v<T, std::vector<FilenameRule>>) return read_filenames(value, path);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return read_file_filter(value, path);
  else if constexpr (std::is_same_v<T, double>) return read_number(value, path);
  else if constexpr (std::is_same_v<T, std::string>) return secret ? read_secret(value, path) : read_string(value, path);
  else if constexpr (std::is_same_v<T, bool>) return read_bool(value, path);
  else if constexpr (std::is_same_v<T, JitterUnit>) return read_jitter_unit(value, path);
  else if constexpr (std::is_same_v<T, JitterType>) return read_jitter_type(value, path);
  else if constexpr (std::is_same_v<T, AgeUnit>) return read_age_unit(value, path);
  else return read_unsigned(value, path);
}

// A key must be text. A name not in DICOM_SECTION_KEYS is kept with its value instead of failing
// the load. A known key is read through its member pointer, and T is the value_type of that
// member's optional.
YamlResult<DicomSectionV1> read_section(const YamlValue& value, const std::string& path) {
  const YamlValue::Mapping* mapping = value.as_mapping();
  if (!mapping) return std::unexpected(type_error(value, path, "a map"));
  DicomSectionV1 s;
  for (const auto& [key, v] : *mapping) {
    const std::string_view k = KIV_TRY(key_of(key, path));
    // Linear search by name over the 22 table entries.
    const auto known = std::ranges::find(DICOM_SECTION_KEYS, k, &SectionKey::name);
    if (known == DICOM_SECTION_KEYS.end()) {
      s.other_keys.emplace_back(std::string(k), v);
      continue;
    }
    // Errors for this key are placed at the path `dicom.<key>`-style child of the section path.
    const std::string p = child_path(path, k);
    // A null value is the same as an absent key.
    YamlResult<void> read = std::visit(
        [&](auto member) -> YamlResult<void> {
          using T = typename std::remove_reference_t<decltype(s.*member)>::value_type;
          // known->secret travels into read_setting so that `salt` is read with read_secret.
          auto one = [&](const YamlValue& x, const std::string& at) { return read_setting<T>(x, at, known->secret); };
          // A key that appears twice leaves the value of its last occurrence.
          s.*member = KIV_TRY(read_optional(&v, p, one));
          return {};
        },
        known->member);
    // KIV_TRY can only return from the lambda, so its error is carried out through `read` and
    // passed on here.
    if (!read) return std::unexpected(std::move(read).error());
  }
  return s;
}

// The root path is empty and each top-level key is its own path. A missing `version` leaves the
// default 1.
YamlResult<DeidProfileV1> read_profile_v1(const YamlValue& root) {
  DeidProfileV1 profile;
  // An empty document is an empty profile.
  if (root.is_null()) return profile;
  const YamlValue::Mapping* mapping = root.as_mapping();
  if (!mapping) return std::unexpected(type_error(root, {}, "a map of profile settings"));
  for (const auto& [key, v] : *mapping) {
    const std::string_view k = KIV_TRY(key_of(key, {}));
    const std::string p(k);
    // By now any integer version other than 1 in u32 range has been turned away. Negative, too
    // large or non-integer versions reach read_u32 and fail there.
    if (k == "version") profile.version = KIV_TRY(read_u32(v, p));
    else if (k == "name") profile.name = KIV_TRY(read_optional(&v, p, read_string));
    else if (k == "description")
      profile.description = KIV_TRY(read_optional(&v, p, read_string));
    else if (k == "dicom") profile.dicom = KIV_TRY(read_optional(&v, p, read_section));
    else profile.other_keys.emplace_back(p, v);
  }
  return profile;
}

// A version this library does not know, told apart before the typed read so
// that a newer profile is reported as such and not by its first odd key.
std::optional<std::uint32_t> unsupported_version(const YamlValue& root) {
  // Only an integer version is judged here. `version: 2` or `version: 0` gives that number, while
  // `version: 1`, `version: -1`, `version: "2"` or 2^32 give nullopt and go on to the typed read.
  const YamlValue* version = root.find("version");
  if (!version) return std::nullopt;
  const auto* n = std::get_if<std::int64_t>(&version->data);
  if (!n || *n < 0 || *n == 1 || *n > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Both parse failures and typed-read failures go through this, so they reach the caller as the
// Yaml kind.
ProfileParseError yaml_error(const YamlError& error) {
  return ProfileParseError{ProfileParseError::Yaml{format_yaml_error(error)}};
}

}  // namespace

// Yaml and UnsupportedVersion are ruled out first, so std::get can only find Validation. The
// errors are quoted with quoted_text, joined by ", " and bracketed; no errors gives "Profile
// validation failed: []".
std::string ProfileParseError::to_string() const {
  if (const auto* y = std::get_if<Yaml>(&kind)) return fmt::format("YAML parse error: {}", y->text);
  if (const auto* u = std::get_if<UnsupportedVersion>(&kind))
    return fmt::format("Unsupported profile version: {}", u->version);
  std::string list = "[";
  const auto& errors = std::get<Validation>(kind).errors;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) list += ", ";
    list += quoted_text(errors[i]);
  }
  list += "]";
  return fmt::format("Profile validation failed: {}", list);
}

// The order matters. Parsing comes first, then the version gate, so a newer profile reports its
// version rather than a shape error, then the typed read.
std::expected<DeidProfile, ProfileParseError> DeidProfile::from_yaml(std::string_view yaml) {
  auto document = load_yaml(yaml);
  if (!document) return std::unexpected(yaml_error(document.error()));
  if (auto version = unsupported_version(*document))
    return std::unexpected(ProfileParseError{ProfileParseError::UnsupportedVersion{*version}});
  auto profile = read_profile_v1(*document);
  if (!profile) return std::unexpected(yaml_error(profile.error()));
  DeidProfile loaded(std::move(*profile));
  // The exact input text is kept, and has_yaml_ is set even when that text is empty.
  loaded.yaml_ = std::string(yaml);
  loaded.has_yaml_ = true;
  return loaded;
}

// Returns the cached schema text from profile_json_schema.
std::string DeidProfile::schema() { return profile_json_schema(); }

}  // namespace kiv::deid
