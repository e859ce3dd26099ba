// The positions of a list ordered by an unsigned key, stable, in linear time
// (a radix sort over the key bits that differ, 11 at a time).
//
//   std::vector<std::uint64_t> keys = {30, 10, 20, 10};
//   util::key_order(keys);   // {1, 3, 2, 0}
//
// Callers that read many objects scattered in memory order their visits by
// address with it, so that the reads walk memory forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiv::util {

std::vector<std::size_t> key_order(std::span<const std::uint64_t> keys);

}  // namespace kiv::util
