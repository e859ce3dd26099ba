#include "kiv/dicom/dictionary.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <unordered_map>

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

// Open-addressing hash of the exact tags, laid out at compile time: readers
// of implicit VR ask for every element, and one or two probes into 32 KiB of
// slots beat a bisection of the 300 KiB entry table.
constexpr std::size_t kSlotBits = 14;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
constexpr std::uint16_t kEmptySlot = 0xFFFF;
static_assert(kExactCount < kSlotCount / 2 && kExactCount < kEmptySlot);

constexpr std::size_t slot_of(std::uint32_t tag) {
  return static_cast<std::uint32_t>(tag * 2654435761u) >> (32 - kSlotBits);
}

constexpr auto kExactSlots = [] {
  std::array<std::uint16_t, kSlotCount> slots{};
  slots.fill(kEmptySlot);
  for (std::size_t i = 0; i < kExactCount; ++i) {
    std::size_t s = slot_of(kStdEntries[i].tag.value());
    while (slots[s] != kEmptySlot) s = (s + 1) & (kSlotCount - 1);
    slots[s] = static_cast<std::uint16_t>(i);
  }
  return slots;
}();

const DictionaryEntry* find_exact(std::uint32_t value) {
  for (std::size_t s = slot_of(value);; s = (s + 1) & (kSlotCount - 1)) {
    const std::uint16_t i = kExactSlots[s];
    if (i == kEmptySlot) return nullptr;
    if (kStdEntries[i].tag.value() == value) return &kStdEntries[i];
  }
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

// Every repeating range lies in even (public) groups, which lets private
// tags skip the range search.
constexpr bool ranges_are_public() {
  for (std::size_t i = kExactCount; i < kExactCount + kRangeCount; ++i)
    if ((kStdEntries[i].tag.group & 1) != 0 || (kStdEntries[i].mask & 0x00010000u) == 0) return false;
  return true;
}
static_assert(ranges_are_public());

const DictionaryEntry* lookup_tag(Tag tag) {
  const std::uint32_t value = tag.value();
  if (const DictionaryEntry* e = find_exact(value)) return e;
  if (const DictionaryEntry* e = tag.is_private() ? nullptr : find_range(value)) return e;
  if (tag.is_group_length()) return &kStdEntries[kGenericGroupLengthIndex];
  if (tag.is_private_creator()) return &kStdEntries[kPrivateCreatorIndex];
  return nullptr;
}

const DictionaryEntry* lookup_keyword(std::string_view keyword) {
  // Names are looked up for every selector of every file de-identified: a
  // hash table, built on first use, answers without a dozen comparisons.
  static const std::unordered_map<std::string_view, const DictionaryEntry*> kByKeyword = [] {
    std::unordered_map<std::string_view, const DictionaryEntry*> map;
    map.reserve(std::size(kKeywordIndex));
    for (std::uint16_t i : kKeywordIndex) map.emplace(kStdEntries[i].keyword, &kStdEntries[i]);
    return map;
  }();
  auto it = kByKeyword.find(keyword);
  return it == kByKeyword.end() ? nullptr : it->second;
}

// Nothing in an implicit VR file says which of the two a "US or SS" or
// "OB or OW" element holds: read pixel values as signed and bulk data as words.
constexpr VR implicit_vr_of(std::string_view vr) {
  if (vr == "US or SS") return VR::SS;
  if (vr == "OB or OW") return VR::OW;
  if (vr.size() < 2) return VR::UN;
  // One look-up in the letters table: a search of the codes for every entry
  // runs past clang's budget of constant-evaluation steps.
  const unsigned a = static_cast<unsigned char>(vr[0]) - 'A';
  const unsigned b = static_cast<unsigned char>(vr[1]) - 'A';
  if (a >= 26 || b >= 26) return VR::UN;
  const std::uint8_t v = detail::kVRByLetters[a * 26 + b];
  return v == detail::kNoVR ? VR::UN : static_cast<VR>(v);
}

// Worked out once, at compile time, for every entry.
constexpr auto kImplicitVRs = [] {
  std::array<VR, std::size(kStdEntries)> vrs{};
  for (std::size_t i = 0; i < vrs.size(); ++i) vrs[i] = implicit_vr_of(kStdEntries[i].vr);
  return vrs;
}();

VR implicit_vr(Tag tag) {
  const DictionaryEntry* e = lookup_tag(tag);
  return e == nullptr ? VR::UN : kImplicitVRs[e - kStdEntries];
}

}  // namespace kiv::dicom
