#include "kiv/header/parse_header.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/header/element_value.hpp"

namespace kiv::header {
namespace {

using dicom::DataSet;
using dicom::NestedItem;
using dicom::Tag;

struct DefaultTag {
  std::string_view keyword;
  Tag tag;
};

struct Defaults {
  std::array<DefaultTag, DEFAULT_HEADER_KEYWORDS.size()> tags{};
  // Their tags, and the character set their texts need: what the reader keeps.
  std::vector<Tag> kept;
  dicom::KeepSet keep;
};

// The default keywords resolved once; every call looks them up.
const Defaults& defaults() {
  static const Defaults table = [] {
    Defaults d;
    d.kept.push_back(dicom::tags::SpecificCharacterSet);
    for (std::size_t i = 0; i < d.tags.size(); ++i) {
      const auto* entry = dicom::lookup_keyword(DEFAULT_HEADER_KEYWORDS[i]);
      d.tags[i] = {DEFAULT_HEADER_KEYWORDS[i], entry ? entry->tag : Tag(0xFFFF, 0xFFFF)};
      if (entry) d.kept.push_back(entry->tag);
    }
    d.keep = dicom::KeepSet(d.kept, {});
    return d;
  }();
  return table;
}

// The single path step an identifier names.
Result<NestedItem> identifier_step(std::string_view identifier) {
  const std::string rewritten = dicom::rewrite_tag_tuple(identifier);
  dicom::FieldPath path = KIV_TRY(dicom::parse_nested_field(rewritten));
  if (path.size() != 1)
    return fail(fmt::format("Tag identifier must be a single tag, not a nested path: {}", identifier));
  return std::move(path.front());
}

Result<DicomValue> step_value(const DataSet& dataset, const NestedItem& step, std::string_view identifier) {
  if (const auto* tag = std::get_if<Tag>(&step)) return get_dcm_value(dataset, *tag);
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&step)) {
    auto actual = dataset.private_tag(priv->group, priv->creator, priv->element);
    if (!actual) return fail(fmt::format("Private tag {} not found", identifier));
    return get_dcm_value(dataset, *actual);
  }
  return fail(fmt::format("Invalid tag identifier: {}", identifier));
}

std::string key_of(const NestedItem& step, std::string_view identifier) {
  if (const auto* tag = std::get_if<Tag>(&step)) {
    const auto* entry = dicom::lookup_tag(*tag);
    if (entry && !entry->keyword.empty()) return std::string(entry->keyword);
  }
  return std::string(identifier);
}

// What a look-up of `step` can reach: its tag, or for a private step any
// element of its group (the creators and every block).
void add_reach(const NestedItem& step, std::vector<Tag>& tags, std::vector<std::uint16_t>& groups) {
  if (const auto* tag = std::get_if<Tag>(&step)) tags.push_back(*tag);
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&step)) groups.push_back(priv->group);
}

}  // namespace

Result<std::pair<NestedItem, DicomValue>> resolve_tag_and_value(const DataSet& dataset,
                                                               std::string_view identifier) {
  NestedItem step = KIV_TRY(identifier_step(identifier));
  DicomValue value = KIV_TRY(step_value(dataset, step, identifier));
  return std::pair{std::move(step), std::move(value)};
}

Result<std::pair<std::string, DicomValue>> extract_dcm_values(const DataSet& dataset,
                                                             std::string_view identifier) {
  auto [step, value] = KIV_TRY(resolve_tag_and_value(dataset, identifier));
  return std::pair{key_of(step, identifier), std::move(value)};
}

Result<HeaderMap> parse_header(std::string_view bytes, std::span<const std::string> include_tags) {
  // Each identifier is parsed once, before reading: the reader keeps only the
  // elements they can reach.
  std::vector<std::pair<std::string_view, NestedItem>> steps;
  steps.reserve(include_tags.size());
  std::vector<Tag> tags;
  std::vector<std::uint16_t> groups;
  for (const auto& identifier : include_tags) {
    if (auto step = identifier_step(identifier)) {
      add_reach(*step, tags, groups);
      steps.emplace_back(identifier, std::move(*step));
    }
  }
  std::optional<dicom::KeepSet> extended;
  if (!steps.empty()) {
    tags.insert(tags.end(), defaults().kept.begin(), defaults().kept.end());
    extended.emplace(std::move(tags), std::move(groups));
  }
  auto file = dicom::from_reader_flexible_keeping(bytes, extended ? *extended : defaults().keep);
  if (!file) return fail(file.error());
  const DataSet& dataset = file->dataset;
  HeaderMap header;
  header.reserve(include_tags.size() + DEFAULT_HEADER_KEYWORDS.size());
  for (const auto& [identifier, step] : steps) {
    if (auto value = step_value(dataset, step, identifier))
      header.insert_or_assign(key_of(step, identifier), std::move(*value));
  }
  // The default keywords take the same road as any identifier, without
  // parsing their text again.
  const dicom::CharacterSet charset = charset_of(dataset);
  for (const auto& [keyword, tag] : defaults().tags) {
    if (const dicom::Element* e = dataset.find(tag))
      header.insert_or_assign(std::string(keyword), element_value(*e, charset, dataset.big_endian));
  }
  return header;
}

}  // namespace kiv::header
