// The standard data dictionary (tag, VR, VM, keyword, retired), generated
// from the published registry into constexpr tables: nothing is built at
// start-up. Lookup by tag understands the repeating groups (50xx, 60xx, ...)
// and the two generic entries "GenericGroupLength" (gggg,0000) and
// "PrivateCreator" (gggg,0010-00FF of an odd group).
//
//   if (auto* e = dicom::lookup_tag({0x0010, 0x0010})) e->keyword;  // "PatientName"
//   if (auto* e = dicom::lookup_keyword("OverlayData")) e->tag;     // (6000,3000)
#pragma once

#include <cstdint>
#include <string_view>

#include "kiv/dicom/tag.hpp"
#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {

struct DictionaryEntry {
  Tag tag;                  // the listed tag; for a range, its first member (x digits as 0)
  std::uint32_t mask;       // bits of the tag that are fixed: 0xFFFFFFFF for a single tag
  std::string_view vr;      // as the registry writes it: "US", "US or SS", "OB or OW", ...
  std::string_view vm;      // "1", "1-n", "2-2n", ...
  std::string_view keyword;
  bool retired;
};

// Entry of `tag`: an exact entry first, then a repeating-group range, then the
// generic group length and private creator entries. nullptr when unknown.
const DictionaryEntry* lookup_tag(Tag tag);
// Exact, case-sensitive keyword lookup. nullptr when unknown.
const DictionaryEntry* lookup_keyword(std::string_view keyword);

// VR used for an element read in implicit VR: the entry's first VR, except
// that "US or SS" reads as SS and "OB or OW" as OW. UN when the tag is unknown.
VR implicit_vr(Tag tag);

}  // namespace kiv::dicom
