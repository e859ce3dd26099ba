#include "kiv/group/localizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

namespace kiv::group {

std::optional<std::vector<double>> parse_f64_list(const header::DicomValue& value) {
  if (const auto* ints = value.get_if<std::vector<std::int64_t>>())
    return std::vector<double>(ints->begin(), ints->end());
  if (const auto* floats = value.get_if<std::vector<double>>()) return *floats;
  return std::nullopt;
}

double approx_erf(double z) {
  if (z < 0) return -approx_erf(-z);
  const double t = 1.0 / (1.0 + 0.5 * z);
  const double erfc =
      t * std::exp(-z * z - 1.26551223 +
                   t * (1.00002368 +
                        t * (0.37409196 +
                             t * (0.09678418 +
                                  t * (-0.18628806 +
                                       t * (0.27886807 +
                                            t * (-1.13520398 +
                                                 t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
  return 1.0 - erfc;
}

Scores score_by_euclidean(std::span<const Header* const> headers, std::string_view keyword) {
  const std::size_t n = headers.size();
  Scores out{std::vector<int>(n, 0)};
  if (n < 2) return out;
  // Float lists are read in place; only integer lists need a converted copy
  // (reserved up front, so the views into it stay valid).
  std::vector<std::span<const double>> vectors;
  std::vector<std::vector<double>> converted;
  vectors.reserve(n);
  converted.reserve(n);
  for (const Header* h : headers) {
    const header::DicomValue* value = find_value(*h, keyword);
    if (!value) return out;
    if (const auto* floats = value->get_if<std::vector<double>>()) {
      vectors.emplace_back(*floats);
      continue;
    }
    auto numbers = parse_f64_list(*value);
    if (!numbers) return out;
    vectors.emplace_back(converted.emplace_back(std::move(*numbers)));
  }

  // The last distance stays 0 and still counts in the statistics.
  std::vector<double> d(n, 0.0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::size_t m = std::min(vectors[i].size(), vectors[i + 1].size());
    double sum = 0.0;
    for (std::size_t c = 0; c < m; ++c) {
      const double diff = vectors[i][c] - vectors[i + 1][c];
      sum += diff * diff;
    }
    d[i] = std::sqrt(sum);
  }
  double sum = 0.0;
  for (double x : d) sum += x;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (double x : d) squares += (x - mean) * (x - mean);
  const double variance = squares / static_cast<double>(n);

  // A jump after image k starts a new segment at k + 1; segments alternate
  // parity, so a prefix count of jumps gives each image's segment parity.
  std::vector<int> jumps(n, 0);
  if (variance != 0.0) {
    const double scale = std::sqrt(variance) * std::sqrt(2.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const double z = std::abs(d[k] - mean) / scale;
      if (1.0 - approx_erf(z) < JUMP_PROBABILITY) jumps[k + 1] = 1;  // false for NaN
    }
  }
  std::vector<int> parity(n, 0);
  std::size_t ones = 0;
  int count = 0;
  for (std::size_t j = 0; j < n; ++j) {
    count ^= jumps[j];
    parity[j] = count;
    ones += static_cast<std::size_t>(count);
  }
  const int majority = ones >= n - ones ? 1 : 0;
  for (std::size_t j = 0; j < n; ++j)
    if (parity[j] != majority) out.scores[j] = SCORER_WEIGHT;
  return out;
}

Scores score_by_unique_tag(std::span<const Header* const> headers, std::span<const std::string> keywords) {
  const std::size_t n = headers.size();
  Scores out{std::vector<int>(n, 0)};
  std::vector<std::vector<std::string>> keys(n);
  std::unordered_map<std::vector<std::string>, std::size_t, TagKeyHash> counts;
  for (std::size_t j = 0; j < n; ++j) {
    fill_tag_key(*headers[j], keywords, keys[j]);
    ++counts[keys[j]];
  }
  // Among equally common keys, the one met first in series order wins.
  const std::vector<std::string>* common = nullptr;
  std::size_t best = 0;
  for (const auto& key : keys) {
    const std::size_t c = counts.find(key)->second;
    if (c > best) {
      best = c;
      common = &key;
    }
  }
  for (std::size_t j = 0; j < n; ++j)
    if (keys[j] != *common) out.scores[j] = SCORER_WEIGHT;
  return out;
}

std::vector<bool> localizer_flags(std::span<const Header* const> sorted) {
  static const std::string kMatrix[] = {"Rows", "Columns"};
  const Scores runs[] = {
      score_by_euclidean(sorted, "ImageOrientationPatient"),
      score_by_euclidean(sorted, "ImagePositionPatient"),
      score_by_unique_tag(sorted, kMatrix),
  };
  int weight = 0;
  std::vector<int> total(sorted.size(), 0);
  for (const Scores& run : runs) {
    weight += run.weight;
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += run.scores[i];
  }
  std::vector<bool> flags(sorted.size(), false);
  for (std::size_t i = 0; i < total.size(); ++i)
    flags[i] = static_cast<double>(total[i]) / static_cast<double>(weight) >= LOCALIZER_THRESHOLD;
  return flags;
}

}  // namespace kiv::group
