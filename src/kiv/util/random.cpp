#include "kiv/util/random.hpp"

#include <cmath>
#include <limits>

namespace kiv::util {

std::mt19937_64& thread_random() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

std::int64_t random_int(std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(thread_random());
}

double random_real(double low, double high) {
  // uniform_real_distribution never returns `high`; the next double above it
  // as the open end makes `high` itself a possible draw.
  const double open_end = std::nextafter(high, std::numeric_limits<double>::infinity());
  if (!std::isfinite(open_end - low)) return low + (high - low) * std::generate_canonical<double, 64>(thread_random());
  return std::uniform_real_distribution<double>(low, open_end)(thread_random());
}

}  // namespace kiv::util
