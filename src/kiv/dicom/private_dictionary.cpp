#include "kiv/dicom/private_dictionary.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kiv::dicom {
namespace {

// The elements of one creator: entries [begin, end) of kPrivateEntries.
struct PrivateCreatorRange {
  std::string_view creator;
  std::uint16_t begin;
  std::uint16_t end;
};

#include "kiv/dicom/generated/private_dictionary.inc"

constexpr std::uint32_t kBlockTen = 0x1000;

// Both levels are searched by bisection, and the lookup trusts every stored
// tag to be an odd group's element in block 0x10: check all of it once, at
// compile time, rather than trust the generator.
constexpr bool tables_are_ordered() {
  std::size_t next = 0;
  for (std::size_t c = 0; c < std::size(kPrivateCreators); ++c) {
    const PrivateCreatorRange& r = kPrivateCreators[c];
    if (c > 0 && kPrivateCreators[c - 1].creator >= r.creator) return false;
    if (r.begin != next || r.end <= r.begin) return false;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const std::uint32_t tag = kPrivateEntries[i].tag;
      if ((tag & 0x00010000u) == 0 || (tag & 0xFF00u) != kBlockTen) return false;
      if (i > r.begin && kPrivateEntries[i - 1].tag >= tag) return false;
    }
    next = r.end;
  }
  return next == std::size(kPrivateEntries);
}
static_assert(tables_are_ordered());

}  // namespace

const PrivateTagEntry* lookup_private_tag(std::uint16_t group, std::uint8_t element_byte,
                                          std::string_view creator) {
  // Even groups are public: no creator reserves anything there.
  if ((group & 1) == 0) return nullptr;
  const PrivateCreatorRange* first = std::begin(kPrivateCreators);
  const PrivateCreatorRange* last = std::end(kPrivateCreators);
  const PrivateCreatorRange* c = std::lower_bound(
      first, last, creator,
      [](const PrivateCreatorRange& r, std::string_view text) { return r.creator < text; });
  if (c == last || c->creator != creator) return nullptr;

  const std::uint32_t key = (std::uint32_t{group} << 16) | kBlockTen | element_byte;
  const PrivateTagEntry* begin = kPrivateEntries + c->begin;
  const PrivateTagEntry* end = kPrivateEntries + c->end;
  const PrivateTagEntry* e = std::lower_bound(
      begin, end, key, [](const PrivateTagEntry& entry, std::uint32_t k) { return entry.tag < k; });
  if (e == end || e->tag != key) return nullptr;
  return e;
}

std::optional<VR> get_private_tag_vr(std::uint16_t group, std::uint8_t element_byte,
                                     std::string_view creator) {
  const PrivateTagEntry* e = lookup_private_tag(group, element_byte, creator);
  if (e == nullptr) return std::nullopt;
  return e->vr;
}

}  // namespace kiv::dicom
