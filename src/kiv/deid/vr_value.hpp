// The text an action produces, turned into a value that fits the element's
// VR, and the 16-character decimal-string formatter.
//
//   deid::validate_vr_value(VR::US, "12\\13");   // int list {12, 13}
//   deid::validate_vr_value(VR::DA, "2024011X");  // "2024011X cannot be parsed as DA"
//   deid::format_ds(1234567890.123456789);        // "1234567890.12346"
#pragma once

#include <string>
#include <string_view>

#include "kiv/dicom/value_encoder.hpp"
#include "kiv/dicom/vr.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// An empty text is the empty value (an empty text list) under every VR.
// Dates and times are checked and kept as one text; DS parts are reformatted
// to fit 16 characters; numeric VRs give one number per "\"-separated part;
// every other VR keeps the text as one string, backslashes included.
Result<dicom::PrimitiveValue> validate_vr_value(dicom::VR vr, std::string_view text);

// At most 16 characters: the shortest round-trip text when it fits, else the
// most precise fixed or exponent form that does.
Result<std::string> format_ds(double x);

// A 64-bit float as the value texts of this system spell it: an optional
// sign, digits with an optional point and exponent, "inf", "infinity" or
// "nan" in any case. Nothing else, no white space.
std::optional<double> parse_f64(std::string_view text);

}  // namespace kiv::deid
