// Partitions the files of an upload into series (files sharing the values of
// the grouping keywords) and, on request, splits each series' localizer images
// into a group of their own. Never fails; every input file lands in exactly
// one group.
//
//   std::vector<std::pair<std::string, Header>> files = ...;
//   auto groups = group_series(files, {}, true);  // by study and series UID
//   groups[0].paths;  groups[0].is_localizer;
//
// For large uploads, feed the headers one by one instead, so that none of
// them needs to be kept:
//
//   SeriesGrouper grouper(tags, true);
//   for (...) grouper.add(values);  // values of grouper.keywords(), or nullptr
//   std::vector<IndexGroup> groups = grouper.finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/group/group_key.hpp"
#include "kiv/group/vector_table.hpp"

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

// Groups headers handed over one at a time. Each header is reduced on arrival
// to a small record (its series id, InstanceNumber, and the few numbers the
// localizer scorers compare), so memory per header stays a few dozen bytes
// whatever the header held.
class SeriesGrouper {
 public:
  SeriesGrouper(std::span<const std::string> group_by_tags, bool split_localizer);

  // What add() reads from a header, without repeats: the grouping keywords,
  // then, when splitting, the keywords of the localizer split.
  std::span<const std::string> keywords() const { return keywords_; }
  // Where the grouping keywords sit in keywords(), in grouping order.
  std::span<const std::size_t> group_slots() const { return group_slots_; }

  // Room for this many headers, when known.
  void reserve(std::size_t headers);

  // The next header, at position size(): values[k] is its value of
  // keywords()[k], or nullptr when it has none. Nothing of `values` is kept.
  void add(std::span<const header::DicomValue* const> values);
  void add(const Header& header);

  // A header at `position` in the upload, for callers that read the headers
  // in another order (in memory order, say). Over the whole upload the
  // positions given must be 0, 1, ..., size() - 1, each once; the result is
  // then the same as adding the headers in that order.
  void add_at(std::size_t position, std::span<const header::DicomValue* const> values);

  std::size_t size() const { return series_of_.size(); }

  // Series ordered by their key texts; inside a series, by position, or by
  // InstanceNumber then position when the series was split. Members are
  // positions. Leaves the grouper empty.
  std::vector<IndexGroup> finish();

 private:
  // What the localizer split needs of one image.
  struct Image {
    std::int64_t instance_number = 0;  // the sort value: the Int, else 0
    std::size_t position_at = 0;       // where its ImagePositionPatient starts in position_numbers_
    std::uint32_t position_size = 0;
    std::uint32_t orientation = 0;  // id in orientations_
    std::uint32_t matrix = 0;       // id of its (Rows, Columns) key in matrices_
  };
  // What holds for every image of a series so far.
  struct SeriesState {
    bool numbered = true;        // every image has an InstanceNumber
    bool has_orientation = true;  // every image has a numeric ImageOrientationPatient
    bool has_position = true;    // every image has a numeric ImagePositionPatient
  };
  // Where the split keywords sit in keywords_.
  struct SplitSlots {
    std::size_t instance_number, orientation, position, rows, columns;
  };
  // The last image's matrix when given as two integers.
  struct LastMatrix {
    std::int64_t rows, columns;
    std::uint32_t id;
  };

  std::size_t place_of(std::size_t record) const { return in_order_ ? record : places_[record]; }
  std::uint32_t matrix_id(const header::DicomValue* rows, const header::DicomValue* columns);
  void append_groups(std::uint32_t series, std::vector<std::size_t> records, std::vector<IndexGroup>& out) const;

  std::vector<std::string> keywords_;
  std::vector<std::size_t> group_slots_;  // per grouping keyword, its place in keywords_
  bool split_localizer_;
  SplitSlots split_slots_{};

  // Records are kept in order of arrival, which for large uploads is the
  // order the caller found cheapest to read them in.
  KeyTable series_keys_;
  KeyTable matrices_;
  std::optional<LastMatrix> last_matrix_;
  std::vector<std::uint32_t> series_of_;  // per record
  bool in_order_ = true;                  // every record so far came at the next position
  std::vector<std::size_t> places_;       // per record its position, once one came out of order
  std::vector<SeriesState> series_state_;  // per series id
  std::vector<Image> images_;             // per record, when splitting
  VectorTable orientations_;
  std::vector<double> position_numbers_;
  std::vector<const header::DicomValue*> scratch_;        // the grouping keywords' values
  std::vector<const header::DicomValue*> header_values_;  // add(Header)'s lookups
  std::vector<double> scratch_numbers_;                   // an IntList as doubles
};

// Series ordered by their key texts; inside a series, input order, or
// InstanceNumber order when the series was split.
std::vector<IndexGroup> group_series_indices(std::span<const Header* const> headers,
                                             std::span<const std::string> group_by_tags,
                                             bool split_localizer);

std::vector<DCMGroup> group_series(std::span<const std::pair<std::string, Header>> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer);

}  // namespace kiv::group
