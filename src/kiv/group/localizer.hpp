// Localizer detection inside one series: three scorers each flag the images
// that stand out (orientation, position, matrix size); an image flagged by at
// least two of them is a localizer.
//
//   // one series, by InstanceNumber
//   std::vector<bool> flags = localizer_flags(score_by_euclidean(orientations),
//                                             score_by_euclidean(positions), score_by_unique_tag(matrix_ids));
//
// Each scorer comes in a form over headers and in one over values already
// read (vectors, key ids), which is what the grouping of large uploads runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/group/group_key.hpp"
#include "kiv/header/dicom_value.hpp"

namespace kiv::group {

// Every scorer gives 0 or SCORER_WEIGHT per image and weighs SCORER_WEIGHT.
inline constexpr int SCORER_WEIGHT = 30;
// Share of the total weight from which an image counts as a localizer.
inline constexpr double LOCALIZER_THRESHOLD = 0.5;
// A distance between neighbours this unlikely under a normal fit is a jump.
inline constexpr double JUMP_PROBABILITY = 0.01;

struct Scores {
  std::vector<int> scores;  // one per image
  int weight = SCORER_WEIGHT;
};

// The numbers of an IntList or a FloatList; nothing for any other variant,
// a single number or text included.
std::optional<std::vector<double>> parse_f64_list(const header::DicomValue& value);

// erf by the classic rational approximation of erfc (fractional error below
// 1.2e-7), so that jump decisions are the same on every platform.
double approx_erf(double z);

// Flags the images on the minority side of the jumps in the distances between
// neighbouring vectors of `keyword`. Abstains (all 0) when fewer than two
// images or when any image lacks a numeric list.
Scores score_by_euclidean(std::span<const Header* const> headers, std::string_view keyword);
// The same over every image's vector, read already: abstaining when an image
// has none is the caller's part.
Scores score_by_euclidean(std::span<const std::span<const double>> vectors);

// Flags the images whose tag_key over `keywords` differs from the most common one.
Scores score_by_unique_tag(std::span<const Header* const> headers, std::span<const std::string> keywords);
// The same over KeyTable ids of those keys.
Scores score_by_unique_tag(std::span<const std::uint32_t> key_ids);

// For the images of one series in InstanceNumber order, from the scorers'
// results (orientation, position, matrix size): localizer or not.
std::vector<bool> localizer_flags(const Scores& orientation, const Scores& position, const Scores& matrix);

}  // namespace kiv::group
