// Decoding of element and item headers at a position of a byte buffer, in
// the encoding a transfer syntax names (implicit or explicit VR, either byte
// order). Decoding never reads past the buffer: a header that does not fit,
// or whose VR code is not a VR, does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kiv/dicom/tag.hpp"
#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {

struct Encoding {
  bool explicit_vr = true;
  bool big_endian = false;
};

struct ElementHeader {
  Tag tag;
  VR vr = VR::UN;
  std::uint32_t length = 0;
  std::size_t size = 0;  // bytes taken by the header itself
};

inline std::uint16_t read_u16(std::string_view d, std::size_t at, bool big_endian) {
  auto b0 = static_cast<std::uint8_t>(d[at]), b1 = static_cast<std::uint8_t>(d[at + 1]);
  return big_endian ? static_cast<std::uint16_t>(b0 << 8 | b1) : static_cast<std::uint16_t>(b1 << 8 | b0);
}

inline std::uint32_t read_u32(std::string_view d, std::size_t at, bool big_endian) {
  std::uint32_t hi = read_u16(d, at, big_endian), lo = read_u16(d, at + 2, big_endian);
  return big_endian ? (hi << 16 | lo) : (lo << 16 | hi);
}

// Item, item delimiter and sequence delimiter headers: tag and 32-bit length,
// no VR, in every encoding.
inline bool is_item_tag(Tag tag) { return tag.group == 0xFFFE; }

// Header of an element at `pos`. In implicit VR the VR comes from the
// dictionary ("US or SS" reads as SS); item tags take no VR in either form.
std::optional<ElementHeader> decode_element_header(std::string_view data, std::size_t pos,
                                                   Encoding enc);

}  // namespace kiv::dicom
