/*
 * Groups headers into series. The grouping values of each added header are interned into a series
 * id. When localizers are split, each header is also reduced to an Image record: its
 * InstanceNumber, an orientation id, the offset of its position numbers and a matrix id. finish()
 * buckets the records by series and walks the series in key order. Split series are sorted by
 * InstanceNumber and scored by orientation, position and matrix; other series go out as sorted
 * positions. Records are numbered by arrival, and add_at maps them to positions through places_
 * once arrival leaves position order. finish() then empties every table.
 */
#include "kiv/group/group_series.hpp"

#include <algorithm>
#include <optional>

#include "kiv/group/localizer.hpp"

namespace kiv::group {
namespace {

// Read beyond the grouping keywords, by the localizer split.
constexpr std::array<std::string_view, 5> kSplitKeywords = {
    "InstanceNumber", "ImageOrientationPatient", "ImagePositionPatient", "Rows", "Columns"};

// An empty list means the default study and series keywords. A caller's list is kept as given,
// repeats included, and each entry adds one text to the key.
std::vector<std::string> effective_keywords(std::span<const std::string> group_by_tags) {
  if (!group_by_tags.empty()) return {group_by_tags.begin(), group_by_tags.end()};
  return {DEFAULT_GROUP_BY_TAGS.begin(), DEFAULT_GROUP_BY_TAGS.end()};
}

// Keeps the first occurrence of each keyword, in order, using a linear search per keyword.
std::vector<std::string> without_repeats(std::vector<std::string> keywords) {
  std::vector<std::string> unique;
  unique.reserve(keywords.size());
  for (std::string& keyword : keywords)
    if (std::find(unique.begin(), unique.end(), keyword) == unique.end()) unique.push_back(std::move(keyword));
  return unique;
}

// Gives the index of `keyword` in `keywords`, or keywords.size() when it is absent. The
// constructor only looks up keywords it has put there.
std::size_t slot_of(const std::vector<std::string>& keywords, std::string_view keyword) {
  return static_cast<std::size_t>(std::find(keywords.begin(), keywords.end(), keyword) - keywords.begin());
}

// The numbers of an IntList (converted into `scratch`) or a FloatList;
// nothing for anything else.
std::optional<std::span<const double>> numbers_of(const header::DicomValue* value, std::vector<double>& scratch) {
  if (!value) return std::nullopt;
  if (const auto* floats = value->get_if<std::vector<double>>()) return std::span<const double>(*floats);
  if (const auto* ints = value->get_if<std::vector<std::int64_t>>()) {
    scratch.assign(ints->begin(), ints->end());
    return std::span<const double>(scratch);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> keywords_read(std::span<const std::string> group_by_tags) {
  // The grouping keywords come first and the split keywords after them. A keyword in both lists,
  // such as Rows, is read once.
  std::vector<std::string> out = effective_keywords(group_by_tags);
  for (std::string_view keyword : kSplitKeywords) out.emplace_back(keyword);
  return without_repeats(std::move(out));
}

SeriesGrouper::SeriesGrouper(std::span<const std::string> group_by_tags, bool split_localizer)
    : split_localizer_(split_localizer) {
  const std::vector<std::string> grouping = effective_keywords(group_by_tags);
  // group_slots_ is found by search in either case, because a grouping keyword may sit anywhere
  // after repeats are removed.
  keywords_ = split_localizer ? keywords_read(group_by_tags) : without_repeats(grouping);
  for (const std::string& keyword : grouping) group_slots_.push_back(slot_of(keywords_, keyword));
  if (split_localizer)
    split_slots_ = {slot_of(keywords_, kSplitKeywords[0]), slot_of(keywords_, kSplitKeywords[1]),
                    slot_of(keywords_, kSplitKeywords[2]), slot_of(keywords_, kSplitKeywords[3]),
                    slot_of(keywords_, kSplitKeywords[4])};
  // scratch_ holds one value pointer per grouping keyword, repeats included, and is handed to
  // intern.
  scratch_.resize(group_slots_.size());
}

void SeriesGrouper::reserve(std::size_t headers) {
  series_of_.reserve(headers);
  if (!split_localizer_) return;
  images_.reserve(headers);
  // Assumes three numbers per ImagePositionPatient; more or fewer only costs a reallocation.
  position_numbers_.reserve(headers * 3);
}

void SeriesGrouper::add(std::span<const header::DicomValue* const> values) { add_at(size(), values); }

void SeriesGrouper::add_at(std::size_t position, std::span<const header::DicomValue* const> values) {
  const std::size_t record = size();
  // Example: records 0 and 1 arrive at positions 0 and 1, then a header arrives at position 5.
  // places_ becomes {0, 1} and then gets 5 appended. From then on place_of reads places_ for every
  // record.
  if (in_order_ && position != record) {
    // The first header out of order: from now on, positions are kept.
    in_order_ = false;
    places_.resize(record);
    for (std::size_t r = 0; r < record; ++r) places_[r] = r;
  }
  if (!in_order_) places_.push_back(position);

  for (std::size_t j = 0; j < group_slots_.size(); ++j) scratch_[j] = values[group_slots_[j]];
  const std::uint32_t series = series_keys_.intern(scratch_);
  series_of_.push_back(series);
  // An id equal to the state count is new, since intern hands ids out densely in first-sight
  // order. One push therefore keeps series_state_ indexed by id.
  if (series == series_state_.size()) series_state_.emplace_back();
  if (!split_localizer_) return;

  SeriesState& state = series_state_[series];
  Image& image = images_.emplace_back();
  // A present but non-integer InstanceNumber leaves the sort value at 0 and keeps the series
  // numbered. Only a missing one marks the series unnumbered, and that later skips its split.
  if (const header::DicomValue* number = values[split_slots_.instance_number]) {
    if (const auto* i = number->get_if<std::int64_t>()) image.instance_number = *i;
  } else {
    state.numbered = false;
  }
  // Once a series lacks a vector, its scorer abstains: keep no more of them.
  if (state.has_orientation) {
    const auto orientation = numbers_of(values[split_slots_.orientation], scratch_numbers_);
    state.has_orientation = orientation.has_value();
    if (orientation) image.orientation = orientations_.intern(*orientation);
  }
  // position_at is set even when no numbers are stored, so every image holds a valid offset.
  image.position_at = position_numbers_.size();
  if (state.has_position) {
    const auto numbers = numbers_of(values[split_slots_.position], scratch_numbers_);
    state.has_position = numbers.has_value();
    if (numbers) {
      position_numbers_.insert(position_numbers_.end(), numbers->begin(), numbers->end());
      image.position_size = static_cast<std::uint32_t>(numbers->size());
    }
  }
  image.matrix = matrix_id(values[split_slots_.rows], values[split_slots_.columns]);
}

std::uint32_t SeriesGrouper::matrix_id(const header::DicomValue* rows, const header::DicomValue* columns) {
  // Integers equal to the last image's have the same texts: skip rendering them.
  const auto* r = rows ? rows->get_if<std::int64_t>() : nullptr;
  const auto* c = columns ? columns->get_if<std::int64_t>() : nullptr;
  // Two integers equal to the last pair reuse that pair's id without interning. Any other pair is
  // interned by its texts, and only integer pairs are remembered for the fast path.
  if (r && c && last_matrix_ && last_matrix_->rows == *r && last_matrix_->columns == *c) return last_matrix_->id;
  const header::DicomValue* key[] = {rows, columns};
  const std::uint32_t id = matrices_.intern(key);
  if (r && c)
    last_matrix_ = LastMatrix{*r, *c, id};
  else
    last_matrix_.reset();
  return id;
}

void SeriesGrouper::add(const Header& header) {
  header_values_.resize(keywords_.size());
  for (std::size_t k = 0; k < keywords_.size(); ++k) header_values_[k] = find_value(header, keywords_[k]);
  add(header_values_);
}

std::vector<IndexGroup> SeriesGrouper::finish() {
  // Bucket the records by series, in order of arrival.
  std::vector<std::vector<std::size_t>> records(series_keys_.size());
  {
    std::vector<std::size_t> counts(series_keys_.size(), 0);
    for (std::uint32_t series : series_of_) ++counts[series];
    for (std::size_t s = 0; s < records.size(); ++s) records[s].reserve(counts[s]);
  }
  // The counts pass above reserves each bucket exactly. Buckets fill in record order, so they hold
  // record numbers in ascending arrival order.
  for (std::size_t r = 0; r < series_of_.size(); ++r) records[series_of_[r]].push_back(r);

  std::vector<IndexGroup> out;
  out.reserve(records.size());
  // Series go out in key order. Series ids index both records and series_state_.
  for (std::uint32_t series : series_keys_.sorted_ids()) {
    std::vector<std::size_t>& members = records[series];
    // Only series of two or more images, all with an InstanceNumber, are split. append_groups gets
    // record numbers and maps them to positions itself.
    if (split_localizer_ && series_state_[series].numbered && members.size() >= 2) {
      append_groups(series, std::move(members), out);
      continue;
    }
    // Records to positions, in place.
    if (!in_order_) {
      // Records in arrival order become positions here and are sorted into position order. When
      // every header came in order, record numbers already equal positions and are ascending.
      for (std::size_t& member : members) member = places_[member];
      std::sort(members.begin(), members.end());
    }
    out.push_back({std::move(members), false});
  }

  // Every per-upload table is released, so finish() leaves the grouper empty. The keywords and
  // slots are kept.
  series_keys_ = KeyTable();
  matrices_ = KeyTable();
  last_matrix_.reset();
  std::vector<std::uint32_t>().swap(series_of_);
  std::vector<std::size_t>().swap(places_);
  in_order_ = true;
  std::vector<SeriesState>().swap(series_state_);
  std::vector<Image>().swap(images_);
  orientations_ = VectorTable();
  std::vector<double>().swap(position_numbers_);
  return out;
}

// Splits one series of two or more numbered images into its main and, when
// any, localizer images, both in InstanceNumber order.
void SeriesGrouper::append_groups(std::uint32_t series, std::vector<std::size_t> records,
                                  std::vector<IndexGroup>& out) const {
  struct Entry {
    std::int64_t instance_number;
    std::size_t position;
    std::size_t record;
  };
  // Records of one series may lie anywhere among the others: ask for them
  // ahead of use.
  constexpr std::size_t kAhead = 16;
  const std::size_t n = records.size();
  std::vector<Entry> order;
  order.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(&images_[records[k + kAhead]]);
    // Each entry carries both the record number, which indexes images_, and the position, which is
    // what the groups hold.
    order.push_back({images_[records[k]].instance_number, place_of(records[k]), records[k]});
  }
  // Positions are distinct, so this is the stable InstanceNumber order.
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    // Ties on InstanceNumber fall back to position, so images with equal or missing numbers keep
    // upload order.
    return a.instance_number != b.instance_number ? a.instance_number < b.instance_number : a.position < b.position;
  });

  const SeriesState& state = series_state_[series];
  std::vector<std::span<const double>> vectors;
  vectors.reserve(n);
  // When any image of the series lacks a vector, that scorer keeps all-zero scores and flags no
  // image.
  Scores orientation{std::vector<int>(n, 0)};
  if (state.has_orientation) {
    // Vectors follow InstanceNumber order, so the scorer measures distances between neighbouring
    // images.
    for (const Entry& e : order) vectors.push_back(orientations_.vector(images_[e.record].orientation));
    orientation = score_by_euclidean(vectors);
  }
  Scores position{std::vector<int>(n, 0)};
  if (state.has_position) {
    vectors.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) __builtin_prefetch(position_numbers_.data() + images_[order[k + kAhead].record].position_at);
      const Image& image = images_[order[k].record];
      vectors.emplace_back(position_numbers_.data() + image.position_at, image.position_size);
    }
    position = score_by_euclidean(vectors);
  }
  std::vector<std::uint32_t> matrices;
  matrices.reserve(n);
  for (const Entry& e : order) matrices.push_back(images_[e.record].matrix);
  // Matrix ids also follow InstanceNumber order, which decides the tie-break for the most common
  // matrix in score_by_unique_tag.
  const std::vector<bool> flags = localizer_flags(orientation, position, score_by_unique_tag(matrices));

  // The main images' positions go where the records were, whose room they fit.
  std::vector<std::size_t>& main = records;
  IndexGroup localizers{{}, true};
  main.clear();
  // Each image goes to exactly one of the two groups, in InstanceNumber order. The main group
  // always comes first, and the localizer group is added only when it is non-empty.
  for (std::size_t k = 0; k < n; ++k) (flags[k] ? localizers.members : main).push_back(order[k].position);
  out.push_back({std::move(main), false});
  if (!localizers.members.empty()) out.push_back(std::move(localizers));
}

std::vector<IndexGroup> group_series_indices(std::span<const Header* const> headers,
                                             std::span<const std::string> group_by_tags,
                                             bool split_localizer) {
  // Headers are added in span order, so the members of each group are indexes into `headers`.
  SeriesGrouper grouper(group_by_tags, split_localizer);
  grouper.reserve(headers.size());
  for (const Header* header : headers) grouper.add(*header);
  return grouper.finish();
}

std::vector<DCMGroup> group_series(std::span<const std::pair<std::string, Header>> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer) {
  SeriesGrouper grouper(group_by_tags, split_localizer);
  grouper.reserve(pairs.size());
  for (const auto& pair : pairs) grouper.add(pair.second);
  std::vector<DCMGroup> out;
  for (IndexGroup& group : grouper.finish()) {
    DCMGroup g{{}, group.is_localizer};
    g.paths.reserve(group.members.size());
    // Positions from finish() index `pairs`, so each is replaced by its path.
    for (std::size_t i : group.members) g.paths.push_back(pairs[i].first);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace kiv::group
