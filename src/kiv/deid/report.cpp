/*
 * Produces the text a de-identification report shows: the name of a field entry's action kind, a
 * selector as written, a nested field path as dotted text, and the value or presence of the
 * element a nested path reaches. read_nested_value and holds_nested share one walk,
 * nested_element, which goes down tag and index pairs through sequence items and hands back both
 * the element and the data set that holds it, so a nested value is read from its own item and not
 * from the top level.
 */
#include "kiv/deid/report.hpp"

#include <fmt/format.h>

#include "kiv/deid/target.hpp"
#include "kiv/header/element_value.hpp"

namespace kiv::deid {
namespace {

// Merges the given lambdas into one visitor for std::visit; it relies on class template argument
// deduction for aggregates, so no deduction guide is written.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A value that cannot be read gives nullopt just as an absent one does; the error text from
// get_dcm_value is dropped.
std::optional<std::string> value_text(const dicom::DataSet& dataset, dicom::Tag tag) {
  auto value = header::get_dcm_value(dataset, tag);
  if (!value) return std::nullopt;
  return value->to_text();
}

}  // namespace

// Each alternative of the entry's kind maps to a fixed literal, and an alternative with no
// matching lambda makes the visit fail to compile.
std::string_view report_action_name(const FieldAction& entry) {
  return std::visit(Overload{
                        [](const RemoveAction&) { return "remove"; },
                        [](const KeepAction&) { return "keep"; },
                        [](const ReplaceWithAction&) { return "replace-with"; },
                        [](const IncrementDateAction&) { return "increment-date"; },
                        [](const IncrementDatetimeAction&) { return "increment-datetime"; },
                        [](const HashAction&) { return "hash"; },
                        [](const HashUidAction&) { return "hash-uid"; },
                        [](const JitterAction&) { return "jitter"; },
                        [](const AllowlistEntry&) { return "allowlist"; },
                    },
                    entry.kind);
}

// When a selector has both, the name wins and the regex is not shown.
std::string selector_text(const FieldSelector& selector) {
  if (selector.name) return *selector.name;
  if (selector.regex) return fmt::format("/{}/", *selector.regex);
  return "";
}

// The "." goes before every step but the first. For example, a tag, index 0 and a wildcard give
// "ReferencedImageSequence.0.*".
std::string nested_items_to_path(const dicom::FieldPath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const dicom::NestedItem& item = path[i];
    if (i) out += '.';
    std::visit(Overload{
                   [&](const dicom::Tag& tag) { out += dicom::tag_keyword_or_hex(tag); },
                   [&](const dicom::PrivateTag& tag) {
                     // The group is written as four upper-case hex digits, the creator in quotes,
                     // and the element as at least two hex digits.
                     fmt::format_to(std::back_inserter(out), "({:04X},\"{}\",{:02X})", tag.group, tag.creator,
                                    tag.element);
                   },
                   [&](const dicom::Index& index) { fmt::format_to(std::back_inserter(out), "{}", index.value); },
                   [&](const dicom::Wildcard&) { out += '*'; },
               },
               item);
  }
  return out;
}

namespace {

// The element at `path`, walked down a tag and an index at a time; nullptr
// when there is none, or the path is not a tag then index pairs to a tag.
const dicom::Element* nested_element(const dicom::DataSet& dataset, std::span<const dicom::NestedItem> path,
                                     const dicom::DataSet** holder) {
  // An empty path names nothing. A path that ends on an index, such as [Seq, 0], also ends up here
  // after its last pair is stripped.
  if (path.empty()) return nullptr;
  // Only the last step may be a private tag: resolve_tag maps it through its creator's block. This
  // is the only place `holder` is set.
  if (path.size() == 1) {
    if (!std::holds_alternative<dicom::Tag>(path[0]) && !std::holds_alternative<dicom::PrivateTag>(path[0]))
      return nullptr;
    auto tag = resolve_tag(dataset, path[0]);
    // `!tag` covers a resolution error and `!*tag` a private creator or element that is absent.
    if (!tag || !*tag) return nullptr;
    *holder = &dataset;
    return dataset.find(**tag);
  }
  // Every step before the last must be a public tag followed by an index into that sequence's
  // items. A private tag there, a non-sequence, or an index past the end gives nullptr.
  const auto* tag = std::get_if<dicom::Tag>(&path[0]);
  const auto* index = std::get_if<dicom::Index>(&path[1]);
  if (!tag || !index) return nullptr;
  const dicom::Element* element = dataset.find(*tag);
  if (!element || !element->is_sequence() || index->value >= element->items.size()) return nullptr;
  // The rest of the path is walked inside the chosen item. For example, [Seq, 1, PatientID] finds
  // Seq, takes items[1], then looks up PatientID there, so `holder` becomes that item.
  return nested_element(element->items[index->value], path.subspan(2), holder);
}

}  // namespace

// `holder` is needed because element->tag belongs to the nested item, and value_text looks the tag
// up again in the data set that holds it.
std::optional<std::string> read_nested_value(const dicom::DataSet& dataset, std::span<const dicom::NestedItem> path) {
  const dicom::DataSet* holder = nullptr;
  const dicom::Element* element = nested_element(dataset, path, &holder);
  if (!element) return std::nullopt;
  return value_text(*holder, element->tag);
}

// The same walk without reading the value, so this can be true where read_nested_value gives
// nullopt because the value fails to decode.
bool holds_nested(const dicom::DataSet& dataset, std::span<const dicom::NestedItem> path) {
  const dicom::DataSet* holder = nullptr;
  return nested_element(dataset, path, &holder) != nullptr;
}

}  // namespace kiv::deid
