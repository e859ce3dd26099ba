/*
 * Turns a profile's field actions into changes on a data set. ActionPlan::add gathers, for each
 * distinct path, the entries naming it in the order they were added. apply_actions runs
 * single-step paths directly and groups longer ones by their first sequence tag, then descends
 * into that sequence's items. apply_entries applies one entry at a time and reads the value before
 * and after when a report is wanted.
 */
#include "kiv/deid/apply.hpp"

#include <fmt/format.h>

#include "kiv/deid/actions.hpp"
#include "kiv/deid/date_shift.hpp"

namespace kiv::deid {
namespace {

using dicom::FieldPath;
using dicom::NestedItem;
using dicom::Tag;

// Overload merges the lambdas below into one visitor, so std::visit calls the lambda whose
// parameter matches the action held in entry.kind.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A failure is wrapped with the action's name, as in "Failed to apply hash action: " followed by
// the error; success passes through unchanged.
Result<void> named(Result<void> result, std::string_view action) {
  if (!result) return fail(fmt::format("Failed to apply {} action: {}", action, result.error()));
  return {};
}

// Applies `entries` to `path` inside `dataset` (a data set or an item),
// one entry at a time so that each can be reported on its own.
Result<void> apply_entries(dicom::DataSet& dataset, std::span<const NestedItem> path, const FieldPath& full_path,
                           const std::vector<PlannedEntry>& entries, const DicomSectionV1& section,
                           DeidReport* report, ReportRows rows) {
  for (const PlannedEntry& planned : entries) {
    const FieldAction& entry = *planned.entry;
    std::optional<std::string> before;
    // For Held rows, whether the element existed is read before the action runs, because a remove
    // or an insert changes the answer.
    const bool held_before = report && rows == ReportRows::Held && holds_nested(dataset, path);
    if (report) before = read_nested_value(dataset, path);
    KIV_CHECK(apply_to_path(dataset, path, [&](dicom::DataSet& holder, const FieldTarget& target) {
      return apply_field_action(holder, target, entry, section);
    }));
    // With Held rows an entry is left out only when the element was absent both before and after,
    // so removals and inserts are still reported.
    if (report && rows == ReportRows::Held && !held_before && !holds_nested(dataset, path)) continue;
    if (report)
      report->push_back({nested_items_to_path(full_path), std::string(report_action_name(entry)), *planned.selector,
                         std::move(before), read_nested_value(dataset, path)});
  }
  return {};
}

}  // namespace

void ActionPlan::add(const FieldAction& entry, const std::string& selector, const std::vector<FieldPath>& paths) {
  for (const FieldPath& path : paths) {
    // Single-tag paths are keyed by the tag's numeric value in tag_index_, and other paths by the
    // whole path in index_; both map to a position in paths_.
    const auto* tag = path.size() == 1 ? std::get_if<Tag>(&path.front()) : nullptr;
    std::size_t at = paths_.size();
    bool inserted;
    if (tag) {
      auto [it, added] = tag_index_.try_emplace(tag->value(), at);
      at = it->second, inserted = added;
    } else {
      auto [it, added] = index_.try_emplace(path, at);
      at = it->second, inserted = added;
    }
    if (inserted) paths_.push_back({path, {}});
    std::vector<PlannedEntry>& entries = paths_[at].entries;
    // Comparing with the last entry is enough, because one add call pushes at most one entry per
    // path, so a repeated path finds its own entry at the back.
    if (!entries.empty() && entries.back().entry == &entry) continue;  // named twice by one entry
    entries.push_back({&entry, &selector});
  }
}

Result<void> apply_to_path(dicom::DataSet& dataset, std::span<const NestedItem> path, const TargetHandler& handler) {
  if (path.empty()) return {};
  // A one-step plain or private tag goes to the handler in this data set; a one-step index or
  // wildcard falls through and fails below, as it does not start with a tag.
  if (path.size() == 1 && (std::holds_alternative<Tag>(path[0]) || std::holds_alternative<dicom::PrivateTag>(path[0])))
    return handler(dataset, path[0]);
  const auto* tag = std::get_if<Tag>(&path[0]);
  if (!tag) return fail("Path must start with a tag");
  dicom::Element* element = dataset.find(*tag);
  if (!element || !element->is_sequence()) return {};
  const NestedItem& step = path[1];
  if (std::holds_alternative<Tag>(step)) return fail("Expected sequence index but found tag");
  if (std::holds_alternative<dicom::PrivateTag>(step)) return fail("Expected sequence index but found private tag");
  const auto rest = path.subspan(2);
  if (const auto* index = std::get_if<dicom::Index>(&step)) {
    // An index past the last item is skipped silently; any other step, such as a wildcard, walks
    // every item.
    if (index->value < element->items.size()) KIV_CHECK(apply_to_path(element->items[index->value], rest, handler));
  } else {
    for (dicom::DataSet& item : element->items) KIV_CHECK(apply_to_path(item, rest, handler));
  }
  // A sequence that was walked into is written with undefined length.
  element->length = dicom::kUndefinedLength;
  return {};
}

Result<void> apply_field_action(dicom::DataSet& dataset, const FieldTarget& target, const FieldAction& entry,
                                const DicomSectionV1& section) {
  return std::visit(
      Overload{
          [&](const RemoveAction& a) -> Result<void> {
            if (!a.remove) return {};
            return named(apply_remove(dataset, target), "remove");
          },
          [&](const ReplaceWithAction& a) -> Result<void> {
            // The action's replace_with_insert wins, then the section's, then true, so an absent
            // element is inserted unless one of them says otherwise.
            const bool insert = a.replace_with_insert.value_or(section.replace_with_insert.value_or(true));
            return named(apply_replace_with(dataset, target, a.replace_with, insert), "replace-with");
          },
          [&](const IncrementDateAction& a) -> Result<void> {
            if (!a.increment_date) return {};
            return apply_date_like_increment(dataset, target, "increment-date", a, a.date_format, section);
          },
          [&](const IncrementDatetimeAction& a) -> Result<void> {
            if (!a.increment_datetime) return {};
            return apply_date_like_increment(dataset, target, "increment-datetime", a, a.datetime_format, section);
          },
          [&](const HashAction& a) -> Result<void> {
            if (!a.hash) return {};
            return named(apply_hash(dataset, target, section.salt), "hash");
          },
          [&](const HashUidAction& a) -> Result<void> {
            if (!a.hashuid) return {};
            const UidHashSettings settings{section.salt, section.uid_prefix_fields, section.uid_suffix_fields,
                                           section.uid_numeric_name};
            return named(apply_hash_uid(dataset, target, settings), "hashuid");
          },
          [&](const JitterAction& a) -> Result<void> {
            if (!a.jitter) return {};
            // Jitter type and range fall back from the action to the section, then to Float and
            // 2.0; min and max come from the action only.
            const JitterSettings settings{
                a.jitter_type.value_or(section.jitter_type.value_or(JitterType::Float)),
                a.jitter_range.value_or(section.jitter_range.value_or(2.0)), a.jitter_min, a.jitter_max};
            return named(apply_jitter(dataset, target, settings), "jitter");
          },
          [](const KeepAction&) -> Result<void> { return {}; },
          [](const AllowlistEntry&) -> Result<void> { return {}; },
      },
      entry.kind);
}

Result<void> apply_actions(dicom::DataSet& dataset, const ActionPlan& plan, const DicomSectionV1& section,
                           DeidReport* report, ReportRows rows) {
  // A path of one step, or one that cannot be walked, is top-level work;
  // a longer path starting with a tag belongs to that tag's sequence.
  std::vector<const PlannedPath*> top_level;
  std::vector<std::pair<Tag, std::vector<const PlannedPath*>>> groups;
  std::unordered_map<std::uint32_t, std::size_t> group_of;
  for (const PlannedPath& planned : plan.paths()) {
    const auto* tag = std::get_if<Tag>(&planned.path.front());
    if (planned.path.size() < 2 || !tag) {
      top_level.push_back(&planned);
      continue;
    }
    auto [it, inserted] = group_of.try_emplace(tag->value(), groups.size());
    if (inserted) groups.push_back({*tag, {}});
    groups[it->second].second.push_back(&planned);
  }

  // Top-level paths run before any sequence group, so a top-level action that removes a sequence
  // tag takes effect before its items are searched.
  for (const PlannedPath* planned : top_level)
    KIV_CHECK(apply_entries(dataset, planned->path, planned->path, planned->entries, section, report, rows));

  for (const auto& [tag, paths] : groups) {
    // A file without the sequence has nothing there to change.
    dicom::Element* element = dataset.find(tag);
    if (!element || !element->is_sequence()) continue;
    for (const PlannedPath* planned : paths) {
      // The step here is either an index or a wildcard; a tag at this step matches neither branch,
      // so the path is skipped without error, unlike in apply_to_path.
      const NestedItem& step = planned->path[1];
      const auto rest = std::span<const NestedItem>(planned->path).subspan(2);
      if (const auto* index = std::get_if<dicom::Index>(&step)) {
        if (index->value < element->items.size())
          KIV_CHECK(apply_entries(element->items[index->value], rest, planned->path, planned->entries, section,
                                  report, rows));
      } else if (std::holds_alternative<dicom::Wildcard>(step)) {
        for (dicom::DataSet& item : element->items)
          KIV_CHECK(apply_entries(item, rest, planned->path, planned->entries, section, report, rows));
      }
    }
    element->length = dicom::kUndefinedLength;
  }
  return {};
}

}  // namespace kiv::deid
