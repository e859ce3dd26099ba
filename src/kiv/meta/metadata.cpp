/*
 * MetaData keeps normalised values in two maps: attributes for keys starting with "@" and fields
 * for the rest. set and setdefault pass every value through load_field_value, and get reads from
 * either map. to_string_map renders only the fields as text.
 */
#include "kiv/meta/metadata.hpp"

#include <fmt/format.h>

#include "kiv/meta/field_rules.hpp"

namespace kiv::meta {
namespace {

std::string json_text(const JsonValue& value) {
  // Texts that are not UTF-8 are written with replacement characters rather
  // than failing.
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

// Lookups take the string_view directly through the transparent hash, and a string key is built
// only for a new entry. The timezone entry goes into fields_ with try_emplace, so a zone that is
// already there is kept.
void MetaData::set(std::string_view key, JsonValue value) {
  auto normalised = load_field_value(key, std::move(value));
  if (!normalised) return;
  Map& map = map_for(key);
  if (auto it = map.find(key); it != map.end()) it->second = std::move(*normalised);
  else map.emplace(std::string(key), std::move(*normalised));
  // Timestamps are stored in UTC; say so unless a zone is already named.
  if (key == "session.timestamp") fields_.try_emplace("session.timezone", "UTC");
  else if (key == "acquisition.timestamp") fields_.try_emplace("acquisition.timezone", "UTC");
}

// Returns false when the key was already present. It also returns false when the field rule
// refused the value, because set then changes nothing and the second lookup fails.
bool MetaData::setdefault(std::string_view key, JsonValue value) {
  const Map& map = map_for(key);
  if (map.find(key) != map.end()) return false;
  set(key, std::move(value));
  return map.find(key) != map.end();
}

std::optional<JsonValue> MetaData::get(std::string_view key) const {
  const Map& map = map_for(key);
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Only fields_ is walked. Booleans and integers are spelt out here, and every other value, doubles
// included, goes through json_text.
std::unordered_map<std::string, std::string> MetaData::to_string_map() const {
  std::unordered_map<std::string, std::string> out;
  out.reserve(fields_.size());
  for (const auto& [key, value] : fields_) {
    std::string text;
    if (value.is_string()) text = value.get<std::string>();
    else if (value.is_boolean()) text = value.get<bool>() ? "true" : "false";
    else if (value.is_number_unsigned()) text = fmt::format("{}", value.get<std::uint64_t>());
    else if (value.is_number_integer()) text = fmt::format("{}", value.get<std::int64_t>());
    else text = json_text(value);
    out.emplace(key, std::move(text));
  }
  return out;
}

}  // namespace kiv::meta
