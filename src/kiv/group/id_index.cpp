/*
 * Grows IdIndex's slot array, rebuilding it from the hash kept per id, because a slot holds only
 * an id and the high half of its hash.
 */
#include "kiv/group/id_index.hpp"

#include <algorithm>
#include <utility>

namespace kiv::group {

void IdIndex::grow() {
  // Doubles the size, with 16 at least, keeping a power of two so that hash & mask picks a slot.
  std::vector<Slot> slots(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
    std::size_t i = hashes_[id] & mask;
    while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
    slots[i] = {id + 1, static_cast<std::uint32_t>(hashes_[id] >> 32)};
  }
  slots_ = std::move(slots);
}

}  // namespace kiv::group
