#include "kiv/dicom/dictionary.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kiv::dicom {
namespace {

// Repeating-group ranges that share one mask: entries [begin, end) of
// kStdEntries, sorted by their listed tag.
struct RangeGroup {
  std::uint32_t mask;
  std::uint16_t begin;
  std::uint16_t end;
};

#include "kiv/dicom/generated/std_dictionary.inc"

constexpr const DictionaryEntry* kExactBegin = kStdEntries;
constexpr const DictionaryEntry* kExactEnd = kStdEntries + kExactCount;

// The generated tables are searched by bisection: check their order once, at
// compile time, rather than trust the generator.
constexpr bool tables_are_ordered() {
  for (std::size_t i = 1; i < kExactCount; ++i)
    if (kStdEntries[i - 1].tag.value() >= kStdEntries[i].tag.value()) return false;
  for (const RangeGroup& g : kRangeGroups) {
    if (g.begin < kExactCount || g.end > kExactCount + kRangeCount) return false;
    for (std::size_t i = g.begin; i < g.end; ++i) {
      if (kStdEntries[i].mask != g.mask) return false;
      if (i > g.begin && kStdEntries[i - 1].tag.value() >= kStdEntries[i].tag.value()) return false;
    }
  }
  for (std::size_t i = 1; i < std::size(kKeywordIndex); ++i)
    if (kStdEntries[kKeywordIndex[i - 1]].keyword >= kStdEntries[kKeywordIndex[i]].keyword)
      return false;
  return kStdEntries[kGenericGroupLengthIndex].keyword == "GenericGroupLength" &&
         kStdEntries[kPrivateCreatorIndex].keyword == "PrivateCreator";
}
static_assert(tables_are_ordered());

const DictionaryEntry* find_exact(std::uint32_t value) {
  const DictionaryEntry* it = std::lower_bound(
      kExactBegin, kExactEnd, value,
      [](const DictionaryEntry& e, std::uint32_t v) { return e.tag.value() < v; });
  return it != kExactEnd && it->tag.value() == value ? it : nullptr;
}

// Masks come most specific first, so the narrowest range that holds the tag wins.
const DictionaryEntry* find_range(std::uint32_t value) {
  for (const RangeGroup& g : kRangeGroups) {
    const std::uint32_t fixed = value & g.mask;
    const DictionaryEntry* first = kStdEntries + g.begin;
    const DictionaryEntry* last = kStdEntries + g.end;
    const DictionaryEntry* it = std::lower_bound(
        first, last, fixed,
        [](const DictionaryEntry& e, std::uint32_t v) { return e.tag.value() < v; });
    if (it != last && it->tag.value() == fixed) return it;
  }
  return nullptr;
}

}  // namespace

const DictionaryEntry* lookup_tag(Tag tag) {
  const std::uint32_t value = tag.value();
  if (const DictionaryEntry* e = find_exact(value)) return e;
  if (const DictionaryEntry* e = find_range(value)) return e;
  if (tag.is_group_length()) return &kStdEntries[kGenericGroupLengthIndex];
  if (tag.is_private_creator()) return &kStdEntries[kPrivateCreatorIndex];
  return nullptr;
}

const DictionaryEntry* lookup_keyword(std::string_view keyword) {
  const std::uint16_t* first = std::begin(kKeywordIndex);
  const std::uint16_t* last = std::end(kKeywordIndex);
  const std::uint16_t* it = std::lower_bound(
      first, last, keyword,
      [](std::uint16_t i, std::string_view k) { return kStdEntries[i].keyword < k; });
  if (it == last || kStdEntries[*it].keyword != keyword) return nullptr;
  return &kStdEntries[*it];
}

VR implicit_vr(Tag tag) {
  const DictionaryEntry* e = lookup_tag(tag);
  if (e == nullptr) return VR::UN;
  // Nothing in an implicit VR file says which of the two it holds: read pixel
  // values as signed and bulk data as words.
  if (e->vr == "US or SS") return VR::SS;
  if (e->vr == "OB or OW") return VR::OW;
  return vr_from_code(e->vr.substr(0, 2)).value_or(VR::UN);
}

}  // namespace kiv::dicom
