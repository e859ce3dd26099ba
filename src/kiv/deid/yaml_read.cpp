/*
 * Turns YamlValue nodes into typed C++ values, and turns each failure into a YamlError that
 * carries the node's mark, a path and an "invalid type" or "invalid value" message. Callers build
 * paths with child_path and index_path as they descend, then check the alternative held in
 * value.data with one of the read_* functions. Both unsigned readers share one range check, so a
 * negative or too-large integer is a value error, while a non-integer is a type error.
 */
#include "kiv/deid/yaml_read.hpp"

#include <limits>

#include <fmt/format.h>

namespace kiv::deid {

// Under an empty parent, which is the document root, the key stands alone: "dicom" then its child
// "jitter-date" gives "dicom.jitter-date".
std::string child_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// No separator is added, so index_path("rules", 2) gives "rules[2]" and an index directly under
// the root gives "[2]".
std::string index_path(std::string_view parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

YamlError type_error(const YamlValue& value, std::string path, std::string_view expected) {
  return YamlError{value.mark, std::move(path),
                   fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

YamlError value_error(const YamlValue& value, std::string path, std::string message) {
  return YamlError{value.mark, std::move(path), std::move(message)};
}

YamlResult<bool> read_bool(const YamlValue& value, const std::string& path) {
  if (const bool* b = std::get_if<bool>(&value.data)) return *b;
  return std::unexpected(type_error(value, path, "a boolean"));
}

// Integers are widened to double, so magnitudes above 2^53 are rounded to the nearest
// representable double.
YamlResult<double> read_number(const YamlValue& value, const std::string& path) {
  if (const double* d = std::get_if<double>(&value.data)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*u);
  return std::unexpected(type_error(value, path, "a number"));
}

namespace {

// Only integer alternatives pass, so a whole double such as 3.0 is still a type error. A negative
// int64 is reported with its signed value. For read_u32, 4294967296 passes the type check and then
// fails the max test below.
YamlResult<std::uint64_t> read_unsigned_as(const YamlValue& value, const std::string& path,
                                           std::uint64_t max, std::string_view expected) {
  std::uint64_t n = 0;
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) {
    if (*i < 0)
      return std::unexpected(value_error(
          value, path, fmt::format("invalid value: integer `{}`, expected {}", *i, expected)));
    n = static_cast<std::uint64_t>(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value.data)) {
    n = *u;
  } else {
    return std::unexpected(type_error(value, path, expected));
  }
  if (n > max)
    return std::unexpected(value_error(
        value, path, fmt::format("invalid value: integer `{}`, expected {}", n, expected)));
  return n;
}

}  // namespace

YamlResult<std::uint64_t> read_unsigned(const YamlValue& value, const std::string& path) {
  return read_unsigned_as(value, path, std::numeric_limits<std::uint64_t>::max(),
                          "an unsigned 64-bit integer");
}

// The range is checked before the narrowing cast, so the cast cannot truncate.
YamlResult<std::uint32_t> read_u32(const YamlValue& value, const std::string& path) {
  auto n = read_unsigned_as(value, path, std::numeric_limits<std::uint32_t>::max(),
                            "an unsigned 32-bit integer");
  if (!n) return std::unexpected(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

// Plain scalars were already resolved by the core schema, so `port: 80` holds an integer and fails
// here unless it was quoted.
YamlResult<std::string> read_string(const YamlValue& value, const std::string& path) {
  if (const std::string* s = value.as_string()) return *s;
  return std::unexpected(type_error(value, path, "a string"));
}

}  // namespace kiv::deid
