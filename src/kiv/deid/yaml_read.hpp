// Typed reading of a YamlValue: the primitives the profile reader is built
// from. Each names the value's path in its error and says what was expected:
//
//   read_bool(v, "dicom.jitter-date")
//     // "dicom.jitter-date: invalid type: string \"yes\", expected a boolean"
//
// The read_optional_* forms take a missing or null value as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/deid/yaml_value.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// "{parent}.{key}", or the key alone under the document.
std::string child_path(std::string_view parent, std::string_view key);
// "{parent}[{index}]"
std::string index_path(std::string_view parent, std::size_t index);

// "invalid type: {describe(value)}, expected {expected}" at the value.
YamlError type_error(const YamlValue& value, std::string path, std::string_view expected);
// Any other message at the value.
YamlError value_error(const YamlValue& value, std::string path, std::string message);

YamlResult<bool> read_bool(const YamlValue& value, const std::string& path);
// Integers are numbers too.
YamlResult<double> read_number(const YamlValue& value, const std::string& path);
YamlResult<std::uint64_t> read_unsigned(const YamlValue& value, const std::string& path);
YamlResult<std::uint32_t> read_u32(const YamlValue& value, const std::string& path);
YamlResult<std::string> read_string(const YamlValue& value, const std::string& path);

// `read` applied to `value` unless it is missing or null.
template <class Read>
auto read_optional(const YamlValue* value, const std::string& path, Read read)
    -> YamlResult<std::optional<typename decltype(read(*value, path))::value_type>> {
  if (!value || value->is_null()) return std::nullopt;
  auto result = read(*value, path);
  if (!result) return std::unexpected(std::move(result).error());
  return std::move(*result);
}

}  // namespace kiv::deid
