#include "kiv/header/parse_header.hpp"

#include <algorithm>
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
  Tag last;  // the highest of them, or the character set their texts need
};

// The default keywords resolved once; every call looks them up.
const Defaults& defaults() {
  static const Defaults table = [] {
    Defaults d;
    d.last = dicom::tags::SpecificCharacterSet;
    for (std::size_t i = 0; i < d.tags.size(); ++i) {
      const auto* entry = dicom::lookup_keyword(DEFAULT_HEADER_KEYWORDS[i]);
      d.tags[i] = {DEFAULT_HEADER_KEYWORDS[i], entry ? entry->tag : Tag(0xFFFF, 0xFFFF)};
      if (entry) d.last = std::max(d.last, entry->tag);
    }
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

// The highest top-level tag a look-up of `step` can reach: a private step
// reaches any element of its group.
Tag last_reached(const NestedItem& step) {
  if (const auto* tag = std::get_if<Tag>(&step)) return *tag;
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&step)) return Tag(priv->group, 0xFFFF);
  return Tag();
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
  // Each identifier is parsed once, before reading: the highest tag they can
  // reach is as far as the reader needs to keep elements.
  std::vector<std::pair<std::string_view, NestedItem>> steps;
  steps.reserve(include_tags.size());
  Tag last = defaults().last;
  for (const auto& identifier : include_tags) {
    if (auto step = identifier_step(identifier)) {
      last = std::max(last, last_reached(*step));
      steps.emplace_back(identifier, std::move(*step));
    }
  }
  auto file = dicom::from_reader_flexible_through(bytes, last);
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
