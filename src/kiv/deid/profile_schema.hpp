// The JSON Schema (draft 7) of the de-identification profile format, as
// compact JSON text.
#pragma once

#include <string>

namespace kiv::deid {

std::string profile_json_schema();

}  // namespace kiv::deid
