// The per-thread random source: one generator per thread, seeded from the
// operating system on first use, never shared, so draws need no lock.
//
//   std::int64_t days = util::random_int(-10, 10);
//   double f = util::random_real(-1.0, 1.0);   // both ends included
#pragma once

#include <cstdint>
#include <random>

namespace kiv::util {

std::mt19937_64& thread_random();

// Uniform in [low, high]; requires low <= high.
std::int64_t random_int(std::int64_t low, std::int64_t high);
// Uniform in [low, high], both ends possible; requires low <= high.
double random_real(double low, double high);

}  // namespace kiv::util
