/*
 * Interns number lists: a new list's numbers go onto one flat buffer with an offset and size per
 * id, and repeats are found by the hash of their raw bytes.
 */
#include "kiv/group/vector_table.hpp"

#include <cstring>
#include <functional>
#include <string_view>

namespace kiv::group {

// Compares sizes first, then the bytes; the empty check keeps memcmp away from the data pointers
// of empty spans.
bool VectorTable::same(std::uint32_t id, std::span<const double> numbers) const {
  const std::span<const double> kept = vector(id);
  return kept.size() == numbers.size() &&
         (numbers.empty() || std::memcmp(kept.data(), numbers.data(), numbers.size_bytes()) == 0);
}

std::uint32_t VectorTable::intern(std::span<const double> numbers) {
  // Runs of equal lists return the last id without hashing; while spans_ is empty, last_ names
  // nothing.
  if (!spans_.empty() && same(last_, numbers)) return last_;
  const std::string_view bytes(reinterpret_cast<const char*>(numbers.data()), numbers.size_bytes());
  bool added = false;
  last_ = index_.find_or_add(
      std::hash<std::string_view>{}(bytes), [&](std::uint32_t id) { return same(id, numbers); }, added);
  if (added) {
    spans_.push_back({numbers_.size(), numbers.size()});
    numbers_.insert(numbers_.end(), numbers.begin(), numbers.end());
  }
  return last_;
}

}  // namespace kiv::group
