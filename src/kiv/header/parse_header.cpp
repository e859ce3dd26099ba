#include "kiv/header/parse_header.hpp"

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

// The default keywords resolved once; every call looks them up.
const std::array<DefaultTag, DEFAULT_HEADER_KEYWORDS.size()>& default_tags() {
  static const auto table = [] {
    std::array<DefaultTag, DEFAULT_HEADER_KEYWORDS.size()> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto* entry = dicom::lookup_keyword(DEFAULT_HEADER_KEYWORDS[i]);
      t[i] = {DEFAULT_HEADER_KEYWORDS[i], entry ? entry->tag : Tag(0xFFFF, 0xFFFF)};
    }
    return t;
  }();
  return table;
}

}  // namespace

Result<std::pair<NestedItem, DicomValue>> resolve_tag_and_value(const DataSet& dataset,
                                                               std::string_view identifier) {
  const std::string rewritten = dicom::rewrite_tag_tuple(identifier);
  dicom::FieldPath path = KIV_TRY(dicom::parse_nested_field(rewritten));
  if (path.size() != 1)
    return fail(fmt::format("Tag identifier must be a single tag, not a nested path: {}", identifier));
  NestedItem step = std::move(path.front());
  if (const auto* tag = std::get_if<Tag>(&step)) {
    DicomValue value = KIV_TRY(get_dcm_value(dataset, *tag));
    return std::pair{std::move(step), std::move(value)};
  }
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&step)) {
    auto actual = dataset.private_tag(priv->group, priv->creator, priv->element);
    if (!actual) return fail(fmt::format("Private tag {} not found", identifier));
    DicomValue value = KIV_TRY(get_dcm_value(dataset, *actual));
    return std::pair{std::move(step), std::move(value)};
  }
  return fail(fmt::format("Invalid tag identifier: {}", identifier));
}

Result<std::pair<std::string, DicomValue>> extract_dcm_values(const DataSet& dataset,
                                                             std::string_view identifier) {
  auto [step, value] = KIV_TRY(resolve_tag_and_value(dataset, identifier));
  if (const auto* tag = std::get_if<Tag>(&step)) {
    const auto* entry = dicom::lookup_tag(*tag);
    if (entry && !entry->keyword.empty()) return std::pair{std::string(entry->keyword), std::move(value)};
  }
  return std::pair{std::string(identifier), std::move(value)};
}

Result<HeaderMap> parse_header(std::string_view bytes, std::span<const std::string> include_tags) {
  auto file = dicom::from_reader_flexible(bytes);
  if (!file) return fail(file.error());
  const DataSet& dataset = file->dataset;
  HeaderMap header;
  header.reserve(include_tags.size() + DEFAULT_HEADER_KEYWORDS.size());
  for (const auto& identifier : include_tags) {
    if (auto kv = extract_dcm_values(dataset, identifier))
      header.insert_or_assign(std::move(kv->first), std::move(kv->second));
  }
  // The default keywords take the same road as any identifier, without
  // parsing their text again.
  const dicom::CharacterSet charset = charset_of(dataset);
  for (const auto& [keyword, tag] : default_tags()) {
    if (const dicom::Element* e = dataset.find(tag))
      header.insert_or_assign(std::string(keyword), element_value(*e, charset, dataset.big_endian));
  }
  return header;
}

}  // namespace kiv::header
