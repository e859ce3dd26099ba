/*
 * Decodes one element header from a byte buffer in the given VR form and byte order, returning
 * nullopt rather than reading past the end.
 */
#include "kiv/dicom/element_header.hpp"

#include "kiv/dicom/dictionary.hpp"

namespace kiv::dicom {

std::optional<ElementHeader> decode_element_header(std::string_view data, std::size_t pos,
                                                   Encoding enc) {
  // pos is checked first so that data.size() - pos cannot wrap.
  if (pos > data.size() || data.size() - pos < 8) return std::nullopt;
  ElementHeader h;
  h.tag = Tag(read_u16(data, pos, enc.big_endian), read_u16(data, pos + 2, enc.big_endian));
  if (is_item_tag(h.tag) || !enc.explicit_vr) {
    h.length = read_u32(data, pos + 4, enc.big_endian);
    h.size = 8;
    h.vr = is_item_tag(h.tag) ? VR::UN : implicit_vr(h.tag);
    return h;
  }
  auto vr = vr_from_code(data.substr(pos + 4, 2));
  if (!vr) return std::nullopt;
  h.vr = *vr;
  // Long-length VRs have two reserved bytes after the code, so their 32-bit length starts at pos+8
  // and the header takes 12 bytes.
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
