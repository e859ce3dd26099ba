// The enumerated settings of a profile: the unit and kind of a jitter, and
// the unit of a recomputed patient age, with their readers.
//
//   jitter-unit: days          -> JitterUnit::Days      (lower case, exact)
//   jitter-type: int           -> JitterType::Int
//   patient-age-units: y       -> AgeUnit::Years        (Y/y, M/m, D/d)
#pragma once

#include <string>
#include <string_view>

#include "kiv/deid/yaml_value.hpp"

namespace kiv::deid {

enum class JitterUnit { Weeks, Days, Hours, Minutes, Seconds };
enum class JitterType { Int, Float };
enum class AgeUnit { Years, Months, Days };

// "weeks", "days", ...; "int", "float"; "Y", "M", "D".
std::string_view to_string(JitterUnit unit);
std::string_view to_string(JitterType type);
std::string_view to_string(AgeUnit unit);

YamlResult<JitterUnit> read_jitter_unit(const YamlValue& value, const std::string& path);
YamlResult<JitterType> read_jitter_type(const YamlValue& value, const std::string& path);
// Anything but one of the six letters fails with "invalid age unit: {}".
YamlResult<AgeUnit> read_age_unit(const YamlValue& value, const std::string& path);

}  // namespace kiv::deid
