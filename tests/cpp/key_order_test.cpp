#include "kiv/util/key_order.hpp"

#include <algorithm>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

namespace kiv::util {
namespace {

TEST(KeyOrder, SmallCases) {
  EXPECT_EQ(key_order(std::vector<std::uint64_t>{}), std::vector<std::size_t>{});
  EXPECT_EQ(key_order(std::vector<std::uint64_t>{30, 10, 20, 10}), (std::vector<std::size_t>{1, 3, 2, 0}));
  EXPECT_EQ(key_order(std::vector<std::uint64_t>{5, 5, 5}), (std::vector<std::size_t>{0, 1, 2}));
}

// Addresses differ in high and low bits at once; the order must be the
// stable sort's on every draw.
TEST(KeyOrder, AgreesWithStableSort) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint64_t> keys(1 + random() % 5000);
    for (auto& k : keys) k = 0x7f0000000000 + (random() % 64) * 0x100000 + (random() % 4) * 16;
    std::vector<std::size_t> expected(keys.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    ASSERT_EQ(key_order(keys), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace kiv::util
