// Keeps each distinct list of numbers once and names it by a dense id. The
// images of a series mostly share one orientation, so a million of them
// cost an id each instead of six numbers.
//
//   VectorTable table;
//   std::uint32_t id = table.intern(numbers);
//   table.vector(id);  // the same numbers
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kiv/group/id_index.hpp"

namespace kiv::group {

class VectorTable {
 public:
  // Lists are the same when their numbers are the same bit for bit; lists
  // equal only in value (0.0 and -0.0) are kept apart, which changes nothing
  // for the distances computed from them.
  std::uint32_t intern(std::span<const double> numbers);

  std::span<const double> vector(std::uint32_t id) const {
    return {numbers_.data() + spans_[id].offset, spans_[id].size};
  }

  std::size_t size() const { return spans_.size(); }

 private:
  struct Span {
    std::size_t offset;
    std::size_t size;
  };

  bool same(std::uint32_t id, std::span<const double> numbers) const;

  std::vector<double> numbers_;
  std::vector<Span> spans_;  // by id
  IdIndex index_;
  std::uint32_t last_ = 0;
};

}  // namespace kiv::group
