// Character sets: turns the bytes of a text value into UTF-8 according to the
// data set's Specific Character Set (0008,0005): the single-byte ISO_IR sets,
// UTF-8 (ISO_IR 192), GB18030 and GBK, and the ISO 2022 code extensions
// (escape sequences switching between the listed sets, as used for Japanese,
// Korean and Chinese). Without a character set the default repertoire applies
// and bytes above 0x7F are read as ISO 8859-1.
//
//   auto cs = dicom::CharacterSet::from_value(raw_0008_0005_bytes);
//   std::string utf8 = cs.decode(raw_value_bytes, VR::PN);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {

class CharacterSet {
 public:
  // The default repertoire.
  CharacterSet() = default;
  // From the raw value of (0008,0005): backslash-separated defined terms,
  // padding ignored. Unknown terms fall back to the default repertoire.
  static CharacterSet from_value(std::string_view raw);

  // UTF-8 text of a value of VR `vr` (the whole value, "\" separators kept).
  // Only the VRs that follow Specific Character Set are decoded with it; the
  // others, and invalid sequences, never fail: bytes that do not decode are
  // replaced so that the result is always valid UTF-8. Split multi-valued
  // text at "\" after decoding, not before: in GBK, GB18030 and Shift_JIS a
  // 0x5C byte can be the second half of a character.
  std::string decode(std::string_view bytes, VR vr) const;

  // No byte above 0x7F and no ESC: no code extension can be hiding inside.
  static bool is_plain_ascii(std::string_view bytes);

 private:
  // Codec ids (an enum private to charset.cpp): the one active at the start
  // of a value, and one bit per codec that escape sequences may switch to.
  std::uint8_t first_ = 0;
  std::uint32_t extensions_ = 0;
};

}  // namespace kiv::dicom
