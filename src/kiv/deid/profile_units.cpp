/*
 * Converts the jitter unit, jitter type and patient age unit settings between YAML text and their
 * enums. Jitter units and types are driven by the name tables below, which read_variant searches
 * with exact, case-sensitive matching and which also supply the names listed in error messages.
 * The age unit is matched by hand and accepts either case. A value that is not text fails as a
 * type error; an unknown string fails as a value error.
 */
#include "kiv/deid/profile_units.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "kiv/deid/yaml_read.hpp"

namespace kiv::deid {
namespace {

// The table's order is both the search order and the order one_of lists the names in.
constexpr std::array<std::pair<std::string_view, JitterUnit>, 5> kJitterUnits{{
    {"weeks", JitterUnit::Weeks},
    {"days", JitterUnit::Days},
    {"hours", JitterUnit::Hours},
    {"minutes", JitterUnit::Minutes},
    {"seconds", JitterUnit::Seconds},
}};

constexpr std::array<std::pair<std::string_view, JitterType>, 2> kJitterTypes{{
    {"int", JitterType::Int},
    {"float", JitterType::Float},
}};

// "one of `weeks`, `days`, ..." for the messages.
template <class Table>
std::string one_of(const Table& table) {
  // kJitterTypes gives "one of `int`, `float`".
  std::string out = "one of ";
  for (std::size_t i = 0; i < table.size(); ++i)
    out += fmt::format("{}`{}`", i ? ", " : "", table[i].first);
  return out;
}

// Case-sensitive: `Days` fails with "unknown variant `Days`, expected one of `weeks`, `days`,
// `hours`, `minutes`, `seconds`".
template <class Table>
auto read_variant(const YamlValue& value, const std::string& path, const Table& table)
    -> YamlResult<typename Table::value_type::second_type> {
  const std::string* text = value.as_string();
  if (!text) return std::unexpected(type_error(value, path, one_of(table)));
  for (const auto& [name, variant] : table)
    if (*text == name) return variant;
  return std::unexpected(value_error(
      value, path, fmt::format("unknown variant `{}`, expected {}", *text, one_of(table))));
}

}  // namespace

// Reverse lookup in kJitterUnits; a value not in the table gives an empty view.
std::string_view to_string(JitterUnit unit) {
  for (const auto& [name, u] : kJitterUnits)
    if (u == unit) return name;
  return {};
}

// Every value other than Int is named "float".
std::string_view to_string(JitterType type) { return type == JitterType::Int ? "int" : "float"; }

std::string_view to_string(AgeUnit unit) {
  switch (unit) {
    case AgeUnit::Years: return "Y";
    case AgeUnit::Months: return "M";
    case AgeUnit::Days: return "D";
  }
  return {};
}

YamlResult<JitterUnit> read_jitter_unit(const YamlValue& value, const std::string& path) {
  return read_variant(value, path, kJitterUnits);
}

YamlResult<JitterType> read_jitter_type(const YamlValue& value, const std::string& path) {
  return read_variant(value, path, kJitterTypes);
}

// Upper or lower case is accepted, but to_string always gives the upper-case letter back.
YamlResult<AgeUnit> read_age_unit(const YamlValue& value, const std::string& path) {
  const std::string* text = value.as_string();
  if (!text) return std::unexpected(type_error(value, path, "a string"));
  if (*text == "Y" || *text == "y") return AgeUnit::Years;
  if (*text == "M" || *text == "m") return AgeUnit::Months;
  if (*text == "D" || *text == "d") return AgeUnit::Days;
  return std::unexpected(value_error(value, path, fmt::format("invalid age unit: {}", *text)));
}

}  // namespace kiv::deid
