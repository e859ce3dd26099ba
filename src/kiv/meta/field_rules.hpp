// The platform's typed metadata fields: what a value written under a key
// becomes, or that it is refused.
//
//   meta::load_field_value("subject.sex", "M");                   // "male"
//   meta::load_field_value("session.timestamp", "20200131");      // "2020-01-31T00:00:00.000Z"
//   meta::load_field_value("file.size", "1.5");                   // nullopt
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv/meta/field_access.hpp"
#include "kiv/util/datetime.hpp"

namespace kiv::meta {

// The value normalised for `key`, or nullopt when the key's rule refuses it.
std::optional<JsonValue> load_field_value(std::string_view key, JsonValue value);

// A label safe as a name on the platform: "*" spelt "star", control, non-ASCII
// and path-like characters as "_", at most 255 characters, no trailing dots.
std::string sanitize_label(std::string_view text);

// A UTC instant from RFC 3339 text (with or without "T"), from
// "YYYY-MM-DD[T ]HH:MM:SS" taken as UTC, or from the leading "YYYYMMDDHHMMSS"
// or "YYYYMMDD" of the text.
std::optional<util::DateTime> parse_timestamp(std::string_view text);

}  // namespace kiv::meta
