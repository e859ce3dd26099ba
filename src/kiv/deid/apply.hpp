// The plan of a de-identification (which entries act on which field paths)
// and its application to one data set: top-level paths first, then the paths
// into each top-level sequence, every sequence rewritten once.
//
//   deid::ActionPlan plan;
//   plan.add(entry, deid::selector_text(entry.selector()), resolved_paths);
//   KIV_CHECK(deid::apply_actions(dataset, plan, section, /*report=*/nullptr));
//
// Paths are applied in the order in which they were first planned, and the
// entries of one path in profile order: the same file and profile give the
// same result every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/deid/field_action.hpp"
#include "kiv/deid/profile.hpp"
#include "kiv/deid/report.hpp"
#include "kiv/deid/target.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

struct PlannedEntry {
  const FieldAction* entry;     // borrowed from the profile
  const std::string* selector;  // selector_text(), for report rows; borrowed
};

struct PlannedPath {
  dicom::FieldPath path;
  std::vector<PlannedEntry> entries;  // in profile order
};

class ActionPlan {
 public:
  // Appends `entry` to the list of each path, once per path however often
  // `paths` names it; a path not seen before goes to the end of the plan.
  // `entry` and `selector` must outlive the plan.
  void add(const FieldAction& entry, const std::string& selector, const std::vector<dicom::FieldPath>& paths);
  const std::vector<PlannedPath>& paths() const { return paths_; }
  bool empty() const { return paths_.empty(); }

 private:
  std::vector<PlannedPath> paths_;
  std::unordered_map<dicom::FieldPath, std::size_t, dicom::FieldPathHash> index_;
  std::unordered_map<std::uint32_t, std::size_t> tag_index_;  // paths of one public tag, the most common
};

// What the path walk calls with the data set or item that holds the target.
using TargetHandler = std::function<Result<void>(dicom::DataSet&, const FieldTarget&)>;

// Walks `path` down to its last step and calls `handler` there. A missing
// element, a non-sequence or an index past the end on the way changes
// nothing; "Path must start with a tag", "Expected sequence index but found
// tag" and "... found private tag" for paths that cannot be walked.
Result<void> apply_to_path(dicom::DataSet& dataset, std::span<const dicom::NestedItem> path,
                           const TargetHandler& handler);

// One entry's action on one target, with the section's settings where the
// entry has none; the failure names the action ("Failed to apply hash
// action: ..."). Keep and allowlist entries do nothing.
Result<void> apply_field_action(dicom::DataSet& dataset, const FieldTarget& target, const FieldAction& entry,
                                const DicomSectionV1& section);

// Every planned path; the first failure ends it. With `report`, each entry
// applied to each path (each item, for "*") adds a row with the values
// before and after; with ReportRows::Held, only where the path held an
// element before or after.
Result<void> apply_actions(dicom::DataSet& dataset, const ActionPlan& plan, const DicomSectionV1& section,
                           DeidReport* report, ReportRows rows = ReportRows::Every);

}  // namespace kiv::deid
