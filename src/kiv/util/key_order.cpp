/*
 * Stable ordering of positions by 64-bit key: if the keys are not already sorted, an LSD radix
 * sort with 11-bit digits runs only over the span of bits where keys differ. Each pass is a
 * counting sort between two buffers that are swapped afterwards.
 */
#include "kiv/util/key_order.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace kiv::util {

std::vector<std::size_t> key_order(std::span<const std::uint64_t> keys) {
  struct Entry {
    std::uint64_t key;
    std::size_t position;
  };
  std::vector<Entry> entries(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) entries[i] = {keys[i], i};
  const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key)) {
    std::uint64_t differ = 0;
    // Bits set here are those where some key differs from the first; they are never all zero,
    // because unsorted keys cannot all be equal.
    for (const Entry& e : entries) differ |= e.key ^ entries[0].key;
    constexpr int kBits = 11;
    constexpr std::uint64_t kMask = (1u << kBits) - 1;
    std::vector<Entry> sorted(entries.size());
    const int top = static_cast<int>(std::bit_width(differ));
    // For {30, 10, 20, 10}, differ is 0b11110, so a single pass at shift 1 sorts digits 15, 5, 10,
    // 5 into positions 1, 3, 2, 0.
    for (int shift = std::countr_zero(differ); shift < top; shift += kBits) {
      std::array<std::size_t, (1u << kBits) + 1> start{};
      // Counting into the next slot lets the prefix sum below turn start[d] into the first output
      // index for digit d.
      for (const Entry& e : entries) ++start[((e.key >> shift) & kMask) + 1];
      for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
      // Entries are scattered in input order, so equal digits keep their relative order; this is
      // what makes the passes stable.
      for (const Entry& e : entries) sorted[start[(e.key >> shift) & kMask]++] = e;
      entries.swap(sorted);
    }
  }
  std::vector<std::size_t> out(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].position;
  return out;
}

}  // namespace kiv::util
