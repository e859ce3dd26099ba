#include "kiv/deid/resolve.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv/dicom/field_paths.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

using dicom::FieldPath;

Result<std::vector<FieldPath>> parse_all(std::span<const std::string_view> texts) {
  std::vector<FieldPath> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) out.push_back(KIV_TRY(dicom::parse_nested_field(text)));
  return out;
}

// "(0010,0010)" and "( 0010 , 0010 )" as a whole name are "00100010".
std::string rewrite_whole_tuple(std::string_view name) {
  const std::string_view trimmed = util::trim(name);
  if (trimmed.starts_with('(') && dicom::DICOM_TAG_TUPLE_RE().full_match(trimmed)) return dicom::rewrite_tag_tuple(name);
  return std::string(name);
}

// Only a name with "xx" in it can name a repeating group.
bool may_be_repeater(std::string_view name) {
  for (std::size_t i = 1; i < name.size(); ++i)
    if ((name[i] == 'x' || name[i] == 'X') && (name[i - 1] == 'x' || name[i - 1] == 'X')) return true;
  return false;
}

}  // namespace

const std::vector<std::string>& PathListing::paths() const {
  if (!paths_) paths_ = dicom::get_all_field_paths(dataset_);
  return *paths_;
}

std::span<const std::pair<std::string_view, std::size_t>> PathListing::ending_with(std::string_view segment) const {
  if (!by_last_segment_) {
    // Sorted once, so that a name finds its paths by a binary search rather
    // than by comparing it with every path.
    auto& index = by_last_segment_.emplace();
    const std::vector<std::string>& all = paths();
    index.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string_view path = all[i];
      const std::size_t dot = path.rfind('.');
      index.emplace_back(dot == std::string_view::npos ? path : path.substr(dot + 1), i);
    }
    std::sort(index.begin(), index.end());
  }
  const auto [first, last] = std::equal_range(
      by_last_segment_->begin(), by_last_segment_->end(), std::pair<std::string_view, std::size_t>(segment, 0),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  return {first, last};
}

Result<std::vector<FieldPath>> execute_regex_search(std::string_view pattern, const PathListing& listing) {
  auto re = util::Regex::compile(pattern);
  if (!re) return fail(fmt::format("Invalid regex '{}': {}", pattern, re.error()));
  std::vector<std::string_view> matching;
  for (const std::string& path : listing.paths())
    if (re->search(path)) matching.push_back(path);
  return parse_all(matching);
}

Result<std::vector<FieldPath>> resolve_field_paths(const dicom::DataSet& dataset, const FieldSelector& selector,
                                                   bool recurse, const PathListing& listing) {
  if (selector.regex) {
    if (recurse) return fail("Sequence recursion is not supported when an explicit regex is specified.");
    return execute_regex_search(*selector.regex, listing);
  }
  if (!selector.name) return std::vector<FieldPath>{};
  const std::string& name = *selector.name;
  if (may_be_repeater(name))
    if (auto pattern = dicom::build_repeater_pattern(name, recurse)) return execute_regex_search(*pattern, listing);

  FieldPath path = KIV_TRY(dicom::parse_nested_field(rewrite_whole_tuple(name)));
  if (recurse && path.size() >= 2) return fail("Sequence recursion not supported for pre-nested fields");
  std::vector<FieldPath> out{path};
  if (!recurse) return out;

  std::vector<std::string> in_sequences;
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&path.front()))
    in_sequences = dicom::get_private_tag_in_sequences(dataset, priv->group, priv->element, priv->creator);
  std::vector<std::string_view> found(in_sequences.begin(), in_sequences.end());
  // "PatientID" ends "Seq.0.PatientID" but not "IssuerOfPatientID": the name
  // must be a whole last segment (a name with a "." in it ends none).
  for (const auto& [segment, i] : listing.ending_with(name)) found.push_back(listing.paths()[i]);
  for (FieldPath& p : KIV_TRY(parse_all(found))) out.push_back(std::move(p));
  return out;
}

}  // namespace kiv::deid
