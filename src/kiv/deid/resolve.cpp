#include "kiv/deid/resolve.hpp"

#include <fmt/format.h>

#include "kiv/dicom/field_paths.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

using dicom::FieldPath;

Result<std::vector<FieldPath>> parse_all(const std::vector<std::string>& texts) {
  std::vector<FieldPath> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(KIV_TRY(dicom::parse_nested_field(text)));
  return out;
}

// "PatientID" ends "Seq.0.PatientID" but not "IssuerOfPatientID": the name
// must be a whole last segment.
bool ends_with_segment(std::string_view path, std::string_view name) {
  if (!path.ends_with(name)) return false;
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '.';
}

// "(0010,0010)" and "( 0010 , 0010 )" as a whole name are "00100010".
std::string rewrite_whole_tuple(std::string_view name) {
  if (dicom::DICOM_TAG_TUPLE_RE().full_match(util::trim(name))) return dicom::rewrite_tag_tuple(name);
  return std::string(name);
}

}  // namespace

const std::vector<std::string>& PathListing::paths() const {
  if (!paths_) paths_ = dicom::get_all_field_paths(dataset_);
  return *paths_;
}

Result<std::vector<FieldPath>> execute_regex_search(std::string_view pattern, const PathListing& listing) {
  auto re = util::Regex::compile(pattern);
  if (!re) return fail(fmt::format("Invalid regex '{}': {}", pattern, re.error()));
  std::vector<std::string> matching;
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
  if (auto pattern = dicom::build_repeater_pattern(name, recurse)) return execute_regex_search(*pattern, listing);

  FieldPath path = KIV_TRY(dicom::parse_nested_field(rewrite_whole_tuple(name)));
  if (recurse && path.size() >= 2) return fail("Sequence recursion not supported for pre-nested fields");
  std::vector<FieldPath> out{path};
  if (!recurse) return out;

  std::vector<std::string> found;
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&path.front()))
    found = dicom::get_private_tag_in_sequences(dataset, priv->group, priv->element, priv->creator);
  for (const std::string& listed : listing.paths())
    if (ends_with_segment(listed, name)) found.push_back(listed);
  for (FieldPath& p : KIV_TRY(parse_all(found))) out.push_back(std::move(p));
  return out;
}

}  // namespace kiv::deid
