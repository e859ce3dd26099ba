// Partitions the files of an upload into series (files sharing the values of
// the grouping keywords) and, on request, splits each series' localizer images
// into a group of their own. Never fails; every input file lands in exactly
// one group.
//
//   std::vector<std::pair<std::string, Header>> files = ...;
//   auto groups = group_series(files, {}, true);  // by study and series UID
//   groups[0].paths;  groups[0].is_localizer;
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/group/group_key.hpp"

namespace kiv::group {

// Used when the caller names no grouping keywords.
inline constexpr std::array<std::string_view, 2> DEFAULT_GROUP_BY_TAGS = {"StudyInstanceUID",
                                                                          "SeriesInstanceUID"};

struct DCMGroup {
  std::vector<std::string> paths;
  bool is_localizer = false;
  friend bool operator==(const DCMGroup&, const DCMGroup&) = default;
};

// A group as positions in the input list.
struct IndexGroup {
  std::vector<std::size_t> members;
  bool is_localizer = false;
  friend bool operator==(const IndexGroup&, const IndexGroup&) = default;
};

// The keywords a grouping by `group_by_tags` reads from each header, without
// repeats: callers converting headers need convert no others.
std::vector<std::string> keywords_read(std::span<const std::string> group_by_tags);

// Series ordered by their key texts; inside a series, input order, or
// InstanceNumber order when the series was split.
std::vector<IndexGroup> group_series_indices(std::span<const Header* const> headers,
                                             std::span<const std::string> group_by_tags,
                                             bool split_localizer);

std::vector<DCMGroup> group_series(std::span<const std::pair<std::string, Header>> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer);

}  // namespace kiv::group
