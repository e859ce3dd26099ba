// Finds the dense id of a key by its hash, for tables that keep their keys
// themselves: a flat open-addressing array of (id, hash bits), at most half
// full, so a lookup is one or two cache lines plus the caller's comparison.
//
//   bool added = false;
//   std::uint32_t id = index.find_or_add(hash, [&](std::uint32_t id) { return key(id) == wanted; }, added);
//   if (added) keys.push_back(wanted);  // ids are given out as 0, 1, 2, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::group {

class IdIndex {
 public:
  // The id among those recorded under `hash` that `same` accepts; when none
  // does, the next id (size() before the call), recorded under `hash`.
  template <class Same>
  std::uint32_t find_or_add(std::uint64_t hash, Same&& same, bool& added) {
    if (2 * (hashes_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id_plus_one == 0) {
        const auto id = static_cast<std::uint32_t>(hashes_.size());
        slot = {id + 1, tag};
        hashes_.push_back(hash);
        added = true;
        return id;
      }
      if (slot.tag == tag && same(slot.id_plus_one - 1)) {
        added = false;
        return slot.id_plus_one - 1;
      }
    }
  }

  std::size_t size() const { return hashes_.size(); }

 private:
  struct Slot {
    std::uint32_t id_plus_one = 0;  // 0: empty
    std::uint32_t tag = 0;          // high bits of the hash, to skip most comparisons
  };

  void grow();

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> hashes_;  // by id, to rebuild the slots
};

}  // namespace kiv::group
