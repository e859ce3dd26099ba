// The built-in dictionary of known private creators: for a creator text and
// an element of that creator's block, a readable name and the VR. Generated
// into constexpr tables, so nothing is built at start-up.
//
// A private element (gggg,bbee) is looked up by its group, its element byte
// ee and the text of the creator that reserved block bb; the block itself
// plays no part, so (0029,1110) under a creator in block 0x11 resolves like
// (0029,1010).
//
//   dicom::get_private_tag_vr(0x0029, 0x10, "SIEMENS CSA HEADER");  // VR::OB
//   if (auto* e = dicom::lookup_private_tag(0x0021, 0x00, "Tarnwick")) e->name;  // "DICOM Send"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {

struct PrivateTagEntry {
  std::string_view name;  // may be empty; not unique
  std::uint32_t tag;      // group << 16 | 0x1000 | element byte: written in block 0x10
  VR vr;
};

// Entry of the element `element_byte` of `group` under `creator` (exact,
// case-sensitive). The group must be the entry's own odd group: even groups
// never resolve. nullptr when unknown.
const PrivateTagEntry* lookup_private_tag(std::uint16_t group, std::uint8_t element_byte,
                                          std::string_view creator);

// VR of the same entry, for writing into private elements whose VR the file
// does not carry.
std::optional<VR> get_private_tag_vr(std::uint16_t group, std::uint8_t element_byte,
                                     std::string_view creator);

}  // namespace kiv::dicom
