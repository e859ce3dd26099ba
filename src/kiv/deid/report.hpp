// The de-identification report: one row per action applied to a path, per
// kept or allowlisted path, and per element a cleanup pass removed.
//
//   auto [bytes, rows] = KIV_TRY(deid::deid_with_report(section, input));
//   rows[0].path;          // "PatientName"
//   rows[0].value_before;  // "Doe^John"
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/deid/field_action.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"

namespace kiv::deid {

struct DeidReportEntry {
  std::string path;
  std::string action;
  std::string selector;
  std::optional<std::string> value_before;
  std::optional<std::string> value_after;

  friend bool operator==(const DeidReportEntry&, const DeidReportEntry&) = default;
};

using DeidReport = std::vector<DeidReportEntry>;

// Which rows a report keeps: every row, those of entries that found nothing
// in the file included; or only the rows about elements the file holds
// before or after the action (an audit of what the file had and what it got).
enum class ReportRows { Every, Held };

// "remove", "keep", "replace-with", "increment-date", "increment-datetime",
// "hash", "hash-uid", "jitter", "allowlist".
std::string_view report_action_name(const FieldAction& entry);

// The entry's `name`, else its `regex` as "/{}/", else "".
std::string selector_text(const FieldSelector& selector);

// "ReferencedImageSequence.0.(0009,"ACME 1.0",10).*": keywords (or
// (GGGG,EEEE)), private tags, indexes and "*" joined by ".".
std::string nested_items_to_path(const dicom::FieldPath& path);

// The text form of the value at `path` (a single tag, or a tag and an index
// and more, walked down); nullopt when there is none to read.
std::optional<std::string> read_nested_value(const dicom::DataSet& dataset, std::span<const dicom::NestedItem> path);

// Whether an element lies at `path`, walked as read_nested_value walks it.
bool holds_nested(const dicom::DataSet& dataset, std::span<const dicom::NestedItem> path);

}  // namespace kiv::deid
