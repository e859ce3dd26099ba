/*
 * Classifies VRs for the codec: which hold text, which follow the character set, which hold a
 * single value, and how wide one binary value is.
 */
#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {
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

// AT counts as 4, a whole tag; OB and UN count as 1 as byte streams; text VRs, SQ and anything
// unlisted give 0.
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
