/*
 * Turns DicomValue variants into JSON values and serves them by keyword from a flat header map:
 * get_field finds the key and passes its value through field_value.
 */
#include "kiv/meta/field_access.hpp"

#include <cmath>
#include <string>

namespace kiv::meta {

std::optional<JsonValue> field_value(const header::DicomValue& value) {
  using Kind = header::DicomValue::Kind;
  switch (value.kind()) {
    case Kind::Int:
      return JsonValue(*value.get_if<std::int64_t>());
    case Kind::Float: {
      const double v = *value.get_if<double>();
      // NaN and infinities are dropped, since JSON has no number for them.
      if (!std::isfinite(v)) return std::nullopt;
      return JsonValue(v);
    }
    case Kind::Str:
      return JsonValue(*value.get_if<std::string>());
    case Kind::StrList: {
      const auto& list = *value.get_if<std::vector<std::string>>();
      if (list.empty()) return std::nullopt;
      // A one-element list is unwrapped to its text rather than kept as an array.
      if (list.size() == 1) return JsonValue(list.front());
      return JsonValue(list);
    }
    default:
      return std::nullopt;
  }
}

std::optional<JsonValue> HeaderFieldAccess::get_field(std::string_view key) const {
  // The map's hash is not transparent; the keywords we ask for are short.
  auto it = header_.find(std::string(key));
  if (it == header_.end()) return std::nullopt;
  return field_value(it->second);
}

}  // namespace kiv::meta
