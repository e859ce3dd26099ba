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
  // Float lists are read in place; only integer lists need a converted copy
  // (reserved up front, so the views into it stay valid).
  std::vector<std::span<const double>> vectors;
  std::vector<std::vector<double>> converted;
  vectors.reserve(headers.size());
  converted.reserve(headers.size());
  for (const Header* h : headers) {
    const header::DicomValue* value = find_value(*h, keyword);
    if (!value) return {std::vector<int>(headers.size(), 0)};
    if (const auto* floats = value->get_if<std::vector<double>>()) {
      vectors.emplace_back(*floats);
      continue;
    }
    auto numbers = parse_f64_list(*value);
    if (!numbers) return {std::vector<int>(headers.size(), 0)};
    vectors.emplace_back(converted.emplace_back(std::move(*numbers)));
  }
  return score_by_euclidean(vectors);
}

Scores score_by_euclidean(std::span<const std::span<const double>> vectors) {
  const std::size_t n = vectors.size();
  Scores out{std::vector<int>(n, 0)};
  if (n < 2) return out;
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
  if (variance == 0.0) return out;  // no jumps: every image has parity 0, the majority is 0

  // A jump after image k starts a new segment at k + 1; segments alternate
  // parity, so a running count of jumps gives each image's segment parity.
  // The parities are kept in the scores for now.
  const double scale = std::sqrt(variance) * std::sqrt(2.0);
  std::size_t ones = 0;
  int parity = 0;
  for (std::size_t k = 0; k < n; ++k) {
    out.scores[k] = parity;
    ones += static_cast<std::size_t>(parity);
    if (k + 1 < n) {
      const double z = std::abs(d[k] - mean) / scale;
      if (1.0 - approx_erf(z) < JUMP_PROBABILITY) parity ^= 1;  // false for NaN
    }
  }
  const int majority = ones >= n - ones ? 1 : 0;
  for (int& score : out.scores) score = score != majority ? SCORER_WEIGHT : 0;
  return out;
}

Scores score_by_unique_tag(std::span<const Header* const> headers, std::span<const std::string> keywords) {
  KeyTable table;
  std::vector<const header::DicomValue*> values(keywords.size());
  std::vector<std::uint32_t> ids;
  ids.reserve(headers.size());
  for (const Header* h : headers) {
    for (std::size_t k = 0; k < keywords.size(); ++k) values[k] = find_value(*h, keywords[k]);
    ids.push_back(table.intern(values));
  }
  return score_by_unique_tag(ids);
}

Scores score_by_unique_tag(std::span<const std::uint32_t> key_ids) {
  const std::size_t n = key_ids.size();
  Scores out{std::vector<int>(n, 0)};
  // Most series have one matrix size: nothing to count.
  if (std::all_of(key_ids.begin(), key_ids.end(), [&](std::uint32_t id) { return id == key_ids[0]; })) return out;
  std::unordered_map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t id : key_ids) ++counts[id];
  // Among equally common keys, the one met first in series order wins.
  std::uint32_t common = key_ids[0];
  std::size_t best = 0;
  for (std::uint32_t id : key_ids) {
    const std::size_t c = counts.find(id)->second;
    if (c > best) {
      best = c;
      common = id;
    }
  }
  for (std::size_t j = 0; j < n; ++j)
    if (key_ids[j] != common) out.scores[j] = SCORER_WEIGHT;
  return out;
}

std::vector<bool> localizer_flags(const Scores& orientation, const Scores& position, const Scores& matrix) {
  const Scores* runs[] = {&orientation, &position, &matrix};
  const std::size_t n = orientation.scores.size();
  int weight = 0;
  std::vector<int> total(n, 0);
  for (const Scores* run : runs) {
    weight += run->weight;
    for (std::size_t i = 0; i < n; ++i) total[i] += run->scores[i];
  }
  std::vector<bool> flags(n, false);
  for (std::size_t i = 0; i < n; ++i)
    flags[i] = static_cast<double>(total[i]) / static_cast<double>(weight) >= LOCALIZER_THRESHOLD;
  return flags;
}

}  // namespace kiv::group
