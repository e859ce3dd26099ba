// Value representations: the two-letter codes of the standard and the
// properties of each that the codec needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::dicom {

enum class VR : std::uint8_t {
  AE, AS, AT, CS, DA, DS, DT, FD, FL, IS, LO, LT, OB, OD, OF, OL, OV, OW,
  PN, SH, SL, SQ, SS, ST, SV, TM, UC, UI, UL, UN, UR, US, UT, UV,
};

// The VR whose two-letter code is `code`, if any.
std::optional<VR> vr_from_code(std::string_view code);
std::string_view vr_code(VR vr);

// VRs written with a 32-bit length (and two reserved bytes) in explicit VR.
bool has_long_length(VR vr);
// VRs whose value is character data (split at "\" unless single-valued).
bool is_text(VR vr);
// Text VRs that follow Specific Character Set; the others are plain ASCII.
bool uses_specific_charset(VR vr);
// Text VRs that hold one value in which "\" is an ordinary character.
bool is_single_valued_text(VR vr);
// Size of one binary value (US 2, FD 8, ...), 0 for text and SQ.
unsigned binary_value_size(VR vr);

}  // namespace kiv::dicom
