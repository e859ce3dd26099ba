// Creating a Part 10 file from a header-like list of tag names and
// DicomValues, as callers hand them in.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/dicom/create_dcm.hpp"
#include "kiv/header/dicom_value.hpp"

namespace kiv::header {

// Each value as a dictionary-typed value (Null as the empty text); nullopt
// when any value is Unsupported.
std::optional<dicom::CreateMapping> to_create_mapping(
    const std::vector<std::pair<std::string, DicomValue>>& values);

}  // namespace kiv::header
