// MetaData: the container in which platform metadata is assembled. Every value
// passes through its key's field rule (field_rules.hpp) on the way in; keys
// beginning with "@" are attributes, kept apart and never part of the text
// output.
//
//   meta::MetaData md;
//   md.set("subject.sex", "F");                                // stored as "female"
//   md.setdefault("session.timestamp", "2020-01-31T14:05:09-05:00");
//   md.to_string_map();  // {"subject.sex": "female",
//                        //  "session.timestamp": "2020-01-31T19:05:09.000Z",
//                        //  "session.timezone": "UTC"}
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kiv/meta/field_access.hpp"

namespace kiv::meta {

class MetaData {
 public:
  // Stores the normalised value, replacing any previous one; a refused value
  // changes nothing. A timestamp also sets its ".timezone" to "UTC" unless
  // that is already set.
  void set(std::string_view key, JsonValue value);
  // As set, unless the key is already present. True when the key is now
  // present because of this call.
  bool setdefault(std::string_view key, JsonValue value);
  std::optional<JsonValue> get(std::string_view key) const;
  // The fields (not the attributes) as text: texts as they are, booleans
  // "true"/"false", integers in decimal, doubles as JSON writes them
  // ("70.0"), everything else as compact JSON.
  std::unordered_map<std::string, std::string> to_string_map() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using Map = std::unordered_map<std::string, JsonValue, Hash, std::equal_to<>>;

  Map& map_for(std::string_view key) { return key.starts_with('@') ? attributes_ : fields_; }
  const Map& map_for(std::string_view key) const { return key.starts_with('@') ? attributes_ : fields_; }

  Map fields_;
  Map attributes_;
};

}  // namespace kiv::meta
