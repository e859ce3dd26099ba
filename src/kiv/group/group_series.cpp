#include "kiv/group/group_series.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "kiv/group/localizer.hpp"

namespace kiv::group {
namespace {

// Read beyond the grouping keywords, by the localizer split.
constexpr std::string_view kInstanceNumber = "InstanceNumber";
constexpr std::array<std::string_view, 5> kSplitKeywords = {
    kInstanceNumber, "ImageOrientationPatient", "ImagePositionPatient", "Rows", "Columns"};

std::vector<std::string> effective_keywords(std::span<const std::string> group_by_tags) {
  if (!group_by_tags.empty()) return {group_by_tags.begin(), group_by_tags.end()};
  return {DEFAULT_GROUP_BY_TAGS.begin(), DEFAULT_GROUP_BY_TAGS.end()};
}

std::int64_t instance_number(const Header& header) {
  const header::DicomValue* value = find_value(header, kInstanceNumber);
  const auto* number = value ? value->get_if<std::int64_t>() : nullptr;
  return number ? *number : 0;
}

// Appends the series' groups: split by localizer when every image carries an
// InstanceNumber, otherwise the series as it came.
void append_series(std::span<const Header* const> headers, std::vector<std::size_t> members,
                   bool split_localizer, std::vector<IndexGroup>& out) {
  const bool numbered = std::all_of(members.begin(), members.end(), [&](std::size_t i) {
    return find_value(*headers[i], kInstanceNumber) != nullptr;
  });
  if (!split_localizer || !numbered) {
    out.push_back({std::move(members), false});
    return;
  }
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(members.size());
  for (std::size_t i : members) order.emplace_back(instance_number(*headers[i]), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Header*> sorted;
  sorted.reserve(order.size());
  for (const auto& [number, i] : order) sorted.push_back(headers[i]);

  const std::vector<bool> flags = localizer_flags(sorted);
  IndexGroup main{{}, false}, localizers{{}, true};
  for (std::size_t k = 0; k < order.size(); ++k)
    (flags[k] ? localizers : main).members.push_back(order[k].second);
  out.push_back(std::move(main));
  if (!localizers.members.empty()) out.push_back(std::move(localizers));
}

}  // namespace

std::vector<std::string> keywords_read(std::span<const std::string> group_by_tags) {
  std::vector<std::string> out = effective_keywords(group_by_tags);
  for (std::string_view keyword : kSplitKeywords) out.emplace_back(keyword);
  std::vector<std::string> unique;
  unique.reserve(out.size());
  for (std::string& keyword : out)
    if (std::find(unique.begin(), unique.end(), keyword) == unique.end()) unique.push_back(std::move(keyword));
  return unique;
}

std::vector<IndexGroup> group_series_indices(std::span<const Header* const> headers,
                                             std::span<const std::string> group_by_tags,
                                             bool split_localizer) {
  const std::vector<std::string> keywords = effective_keywords(group_by_tags);
  // Hash by key, one entry per series; only the distinct keys get sorted.
  std::unordered_map<std::vector<std::string>, std::size_t, TagKeyHash> series_of;
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::string> scratch;  // reused: no allocation per header
  for (std::size_t i = 0; i < headers.size(); ++i) {
    fill_tag_key(*headers[i], keywords, scratch);
    auto it = series_of.find(scratch);
    if (it == series_of.end()) {
      it = series_of.emplace(scratch, members.size()).first;
      members.emplace_back();
    }
    members[it->second].push_back(i);
  }
  std::vector<std::pair<const std::vector<std::string>*, std::size_t>> keys;
  keys.reserve(series_of.size());
  for (const auto& [key, series] : series_of) keys.emplace_back(&key, series);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

  std::vector<IndexGroup> out;
  out.reserve(keys.size());
  for (const auto& entry : keys) append_series(headers, std::move(members[entry.second]), split_localizer, out);
  return out;
}

std::vector<DCMGroup> group_series(std::span<const std::pair<std::string, Header>> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer) {
  std::vector<const Header*> headers;
  headers.reserve(pairs.size());
  for (const auto& pair : pairs) headers.push_back(&pair.second);
  std::vector<DCMGroup> out;
  for (IndexGroup& group : group_series_indices(headers, group_by_tags, split_localizer)) {
    DCMGroup g{{}, group.is_localizer};
    g.paths.reserve(group.members.size());
    for (std::size_t i : group.members) g.paths.push_back(pairs[i].first);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace kiv::group
