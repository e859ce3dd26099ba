// Value representations: the two-letter codes of the standard and the
// properties of each that the codec needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::dicom {

enum class VR : std::uint8_t {
  AE, AS, AT, CS, DA, DS, DT, FD, FL, IS, LO, LT, OB, OD, OF, OL, OV, OW,
  PN, SH, SL, SQ, SS, ST, SV, TM, UC, UI, UL, UN, UR, US, UT, UV,
};

namespace detail {

inline constexpr std::array<std::string_view, 34> kVRCodes = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
    "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
    "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV",
};

// Every element header asks for its VR, so answer from a 26x26 table of the
// two upper-case letters.
inline constexpr std::uint8_t kNoVR = 0xFF;
inline constexpr auto kVRByLetters = [] {
  std::array<std::uint8_t, 26 * 26> table{};
  table.fill(kNoVR);
  for (std::size_t i = 0; i < kVRCodes.size(); ++i)
    table[(kVRCodes[i][0] - 'A') * 26 + (kVRCodes[i][1] - 'A')] = static_cast<std::uint8_t>(i);
  return table;
}();

}  // namespace detail

// The VR whose two-letter code is `a` `b`, if any.
inline std::optional<VR> vr_from_chars(char a, char b) {
  const unsigned i = static_cast<unsigned char>(a) - 'A';
  const unsigned j = static_cast<unsigned char>(b) - 'A';
  if (i >= 26 || j >= 26) return std::nullopt;
  const std::uint8_t v = detail::kVRByLetters[i * 26 + j];
  if (v == detail::kNoVR) return std::nullopt;
  return static_cast<VR>(v);
}

inline std::optional<VR> vr_from_code(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  return vr_from_chars(code[0], code[1]);
}

inline std::string_view vr_code(VR vr) { return detail::kVRCodes[static_cast<std::size_t>(vr)]; }

// VRs written with a 32-bit length (and two reserved bytes) in explicit VR.
inline constexpr bool has_long_length(VR vr) {
  switch (vr) {
    case VR::OB: case VR::OD: case VR::OF: case VR::OL: case VR::OV: case VR::OW:
    case VR::SQ: case VR::SV: case VR::UC: case VR::UN: case VR::UR: case VR::UT:
    case VR::UV:
      return true;
    default:
      return false;
  }
}
// VRs whose value is character data (split at "\" unless single-valued).
bool is_text(VR vr);
// Text VRs that follow Specific Character Set; the others are plain ASCII.
bool uses_specific_charset(VR vr);
// Text VRs that hold one value in which "\" is an ordinary character.
bool is_single_valued_text(VR vr);
// Size of one binary value (US 2, FD 8, ...), 0 for text and SQ.
unsigned binary_value_size(VR vr);

}  // namespace kiv::dicom
