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
  Tag tag;
  std::size_t index;  // in DEFAULT_HEADER_KEYWORDS
};

struct Defaults {
  // In tag order, as the data set holds its elements: one pass over both
  // finds them all.
  std::vector<DefaultTag> by_tag;
  // Their tags, and the character set their texts need: what the reader keeps.
  std::vector<Tag> kept;
  dicom::KeepSet keep;
};

// The default keywords resolved once; every call looks them up.
const Defaults& defaults() {
  static const Defaults table = [] {
    Defaults d;
    d.kept.push_back(dicom::tags::SpecificCharacterSet);
    for (std::size_t i = 0; i < DEFAULT_HEADER_KEYWORDS.size(); ++i) {
      if (const auto* entry = dicom::lookup_keyword(DEFAULT_HEADER_KEYWORDS[i])) {
        d.by_tag.push_back({entry->tag, i});
        d.kept.push_back(entry->tag);
      }
    }
    std::sort(d.by_tag.begin(), d.by_tag.end(), [](const DefaultTag& a, const DefaultTag& b) { return a.tag < b.tag; });
    d.keep = dicom::KeepSet(d.kept, {});
    return d;
  }();
  return table;
}

// The place of `key` among the default keywords, which are in alphabetical
// order; kNotDefault for any other.
std::size_t default_index(std::string_view key) {
  const auto& words = DEFAULT_HEADER_KEYWORDS;
  const auto it = std::lower_bound(words.begin(), words.end(), key);
  return it != words.end() && *it == key ? static_cast<std::size_t>(it - words.begin())
                                         : HeaderValueSink::kNotDefault;
}

// The element a step names, or null (the error is never shown: parse_header
// leaves such an identifier out).
const dicom::Element* step_element(const DataSet& dataset, const NestedItem& step) {
  if (const auto* tag = std::get_if<Tag>(&step)) return dataset.find(*tag);
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&step)) {
    const auto actual = dataset.private_tag(priv->group, priv->creator, priv->element);
    return actual ? dataset.find(*actual) : nullptr;
  }
  return nullptr;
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

Result<void> parse_header_into(std::string_view bytes, std::span<const std::string> include_tags,
                               HeaderValueSink& sink) {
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
  const dicom::CharacterSet charset = charset_of(dataset);
  // Room for a few values at once: an orientation holds six numbers, and
  // growing to them value by value would cost more than the room.
  ValueRoom room;
  room.texts.reserve(8);
  room.ints.reserve(8);
  room.floats.reserve(8);
  for (const auto& [identifier, step] : steps) {
    if (const dicom::Element* e = step_element(dataset, step)) {
      const std::string key = key_of(step, identifier);
      if (!sink.value(key, default_index(key), element_value_view(*e, charset, dataset.big_endian, room)))
        return {};
    }
  }
  // The default keywords take the same road as any identifier, without
  // parsing their text again.
  const auto& elements = dataset.elements();
  auto e = elements.begin();
  for (const auto& [tag, index] : defaults().by_tag) {
    while (e != elements.end() && e->tag < tag) ++e;
    if (e == elements.end()) break;
    if (e->tag == tag &&
        !sink.value(DEFAULT_HEADER_KEYWORDS[index], index, element_value_view(*e, charset, dataset.big_endian, room)))
      return {};
  }
  return {};
}

Result<HeaderMap> parse_header(std::string_view bytes, std::span<const std::string> include_tags) {
  struct MapSink final : HeaderValueSink {
    HeaderMap header;
    bool value(std::string_view key, std::size_t, const ValueView& value) override {
      header.insert_or_assign(std::string(key), to_dicom_value(value));
      return true;
    }
  } sink;
  sink.header.reserve(include_tags.size() + DEFAULT_HEADER_KEYWORDS.size());
  if (auto parsed = parse_header_into(bytes, include_tags, sink); !parsed) return fail(std::move(parsed).error());
  return std::move(sink.header);
}

}  // namespace kiv::header
