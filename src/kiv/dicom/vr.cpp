#include "kiv/dicom/vr.hpp"

#include <array>

namespace kiv::dicom {
namespace {

constexpr std::array<std::string_view, 34> kCodes = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
    "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
    "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV",
};

}  // namespace

std::optional<VR> vr_from_code(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  // kCodes is sorted, so a binary search would do; 34 entries scan as fast.
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == code) return static_cast<VR>(i);
  return std::nullopt;
}

std::string_view vr_code(VR vr) { return kCodes[static_cast<std::size_t>(vr)]; }

bool has_long_length(VR vr) {
  switch (vr) {
    case VR::OB: case VR::OD: case VR::OF: case VR::OL: case VR::OV: case VR::OW:
    case VR::SQ: case VR::SV: case VR::UC: case VR::UN: case VR::UR: case VR::UT:
    case VR::UV:
      return true;
    default:
      return false;
  }
}

bool is_text(VR vr) {
  switch (vr) {
    case VR::AE: case VR::AS: case VR::CS: case VR::DA: case VR::DS: case VR::DT:
    case VR::IS: case VR::LO: case VR::LT: case VR::PN: case VR::SH: case VR::ST:
    case VR::TM: case VR::UC: case VR::UI: case VR::UR: case VR::UT:
      return true;
    default:
      return false;
  }
}

bool uses_specific_charset(VR vr) {
  switch (vr) {
    case VR::LO: case VR::LT: case VR::PN: case VR::SH: case VR::ST: case VR::UC:
    case VR::UT:
      return true;
    default:
      return false;
  }
}

bool is_single_valued_text(VR vr) {
  return vr == VR::LT || vr == VR::ST || vr == VR::UT || vr == VR::UR;
}

unsigned binary_value_size(VR vr) {
  switch (vr) {
    case VR::OB: case VR::UN: return 1;
    case VR::OW: case VR::SS: case VR::US: return 2;
    case VR::AT: case VR::FL: case VR::OF: case VR::OL: case VR::SL: case VR::UL: return 4;
    case VR::FD: case VR::OD: case VR::OV: case VR::SV: case VR::UV: return 8;
    default: return 0;
  }
}

}  // namespace kiv::dicom
