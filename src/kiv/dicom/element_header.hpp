// Decoding of element and item headers at a position of a byte buffer, in
// the encoding a transfer syntax names (implicit or explicit VR, either byte
// order). Decoding never reads past the buffer: a header that does not fit,
// or whose VR code is not a VR, does not decode.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "kiv/dicom/dictionary.hpp"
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

// One load each, not one per byte: the readers call these for every element.
inline std::uint16_t read_u16(std::string_view d, std::size_t at, bool big_endian) {
  std::uint16_t v;
  std::memcpy(&v, d.data() + at, sizeof v);
  return big_endian == (std::endian::native == std::endian::big) ? v : std::byteswap(v);
}

inline std::uint32_t read_u32(std::string_view d, std::size_t at, bool big_endian) {
  std::uint32_t v;
  std::memcpy(&v, d.data() + at, sizeof v);
  return big_endian == (std::endian::native == std::endian::big) ? v : std::byteswap(v);
}

// Item, item delimiter and sequence delimiter headers: tag and 32-bit length,
// no VR, in every encoding.
inline bool is_item_tag(Tag tag) { return tag.group == 0xFFFE; }

struct ItemHeader {
  Tag tag;
  std::uint32_t length = 0;
};

// The 8-byte header of an item (or delimiter) at `pos`, whatever its tag;
// nullopt when fewer than 8 bytes remain.
inline std::optional<ItemHeader> decode_item_header(std::string_view data, std::size_t pos, bool big_endian) {
  if (pos > data.size() || data.size() - pos < 8) return std::nullopt;
  return ItemHeader{Tag(read_u16(data, pos, big_endian), read_u16(data, pos + 2, big_endian)),
                    read_u32(data, pos + 4, big_endian)};
}

// Header of an element at `pos`. In implicit VR the VR comes from the
// dictionary ("US or SS" reads as SS); item tags take no VR in either form.
// Inline: the reader calls it once per element.
inline std::optional<ElementHeader> decode_element_header(std::string_view data, std::size_t pos,
                                                          Encoding enc) {
  if (pos > data.size() || data.size() - pos < 8) return std::nullopt;
  ElementHeader h;
  h.tag = Tag(read_u16(data, pos, enc.big_endian), read_u16(data, pos + 2, enc.big_endian));
  if (is_item_tag(h.tag) || !enc.explicit_vr) {
    h.length = read_u32(data, pos + 4, enc.big_endian);
    h.size = 8;
    h.vr = is_item_tag(h.tag) ? VR::UN : implicit_vr(h.tag);
    return h;
  }
  auto vr = vr_from_chars(data[pos + 4], data[pos + 5]);
  if (!vr) return std::nullopt;
  h.vr = *vr;
  if (has_long_length(h.vr)) {
    if (data.size() - pos < 12) return std::nullopt;
    h.length = read_u32(data, pos + 8, enc.big_endian);
    h.size = 12;
  } else {
    h.length = read_u16(data, pos + 6, enc.big_endian);
    h.size = 8;
  }
  return h;
}

}  // namespace kiv::dicom
