// FieldAccess: how metadata extraction reads a header, one keyword at a time,
// as a JSON-like value. HeaderFieldAccess serves a flat header map.
//
//   header::HeaderMap map = ...;            // from parse_header
//   meta::HeaderFieldAccess header(map);
//   auto v = header.get_field("PatientID"); // std::optional<JsonValue>
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kiv/header/parse_header.hpp"

namespace kiv::meta {

// null, boolean, number (signed, unsigned or double), text, array or object.
using JsonValue = nlohmann::json;

class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  // The value under a DICOM keyword; nullopt when there is none to give.
  virtual std::optional<JsonValue> get_field(std::string_view key) const = 0;
};

// Int → integer; Float → double when finite; Str → text; StrList → its one
// text, or an array of texts when it has several. Everything else (empty
// lists, number lists, Null, Unsupported) and missing keywords are absent.
class HeaderFieldAccess final : public FieldAccess {
 public:
  explicit HeaderFieldAccess(const header::HeaderMap& header) : header_(header) {}
  std::optional<JsonValue> get_field(std::string_view key) const override;

 private:
  const header::HeaderMap& header_;
};

// The conversion HeaderFieldAccess applies to one value.
std::optional<JsonValue> field_value(const header::DicomValue& value);

}  // namespace kiv::meta
