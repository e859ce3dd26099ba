#include "kiv/deid/cleanup.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "kiv/header/element_value.hpp"

namespace kiv::deid {
namespace {

using dicom::Element;
using dicom::PrivateTag;
using dicom::Tag;

// The text form of a value, or "" when it cannot be read.
std::string value_text(const dicom::DataSet& dataset, const Element& element) {
  return header::element_value(element, header::charset_of(dataset), dataset.big_endian).to_text();
}

// The creator text of the block that holds `tag`, when the data set has one
// that is not blank.
std::optional<std::string> creator_of(const dicom::DataSet& dataset, Tag tag) {
  const Element* creator = dataset.find(Tag(tag.group, tag.element >> 8));
  if (!creator) return std::nullopt;
  auto text = header::element_texts(*creator, header::charset_of(dataset), dataset.big_endian);
  if (!text || text->empty()) return std::nullopt;
  std::string joined = fmt::format("{}", fmt::join(*text, "\\"));
  const auto first = joined.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  return joined.substr(first, joined.find_last_not_of(" \t\r\n") - first + 1);
}

std::string removed_path(const dicom::DataSet& dataset, const Element& element) {
  if (!element.tag.is_private_creator() && element.tag.element >= 0x1000)
    if (auto creator = creator_of(dataset, element.tag))
      return fmt::format("({:04X},\"{}\",{:02X})", element.tag.group, *creator, element.tag.element & 0xFF);
  return dicom::to_string(element.tag);
}

// A creator element stays when a kept tag of its group names its text
// exactly; another private element when it is a kept tag's element in the
// block its creator reserved here (`kept_here`).
bool is_kept(const dicom::DataSet& dataset, const Element& element, const std::vector<PrivateTag>& kept,
             const std::unordered_set<std::uint32_t>& kept_here) {
  if (!element.tag.is_private_creator()) return kept_here.contains(element.tag.value());
  std::string text;
  if (auto texts = header::element_texts(element, header::charset_of(dataset), dataset.big_endian))
    text = fmt::format("{}", fmt::join(*texts, "\\"));
  return std::any_of(kept.begin(), kept.end(),
                     [&](const PrivateTag& k) { return k.group == element.tag.group && k.creator == text; });
}

}  // namespace

void remove_private_tags_inner(dicom::DataSet& dataset, const std::vector<PrivateTag>& kept, std::string_view prefix,
                               RemovalRecord* record) {
  std::unordered_set<std::uint32_t> kept_here;
  for (const PrivateTag& k : kept)
    if (auto tag = dataset.private_tag(k.group, k.creator, k.element)) kept_here.insert(tag->value());
  std::vector<Tag> marked;
  for (Element& element : dataset.elements()) {
    if (element.is_sequence()) {
      for (std::size_t i = 0; i < element.items.size(); ++i) {
        const std::string inner = fmt::format("{}{}.{}.", prefix, dicom::tag_keyword_or_hex(element.tag), i);
        remove_private_tags_inner(element.items[i], kept, inner, record);
      }
      element.length = dicom::kUndefinedLength;
    }
    if (!element.tag.is_private() || is_kept(dataset, element, kept, kept_here)) continue;
    marked.push_back(element.tag);
    if (record) record->emplace_back(fmt::format("{}{}", prefix, removed_path(dataset, element)), value_text(dataset, element));
  }
  // Removed only after the visit: the creators decide about their blocks.
  std::unordered_set<std::uint32_t> gone;
  for (Tag tag : marked) gone.insert(tag.value());
  auto& elements = dataset.elements();
  std::erase_if(elements, [&](const Element& e) { return gone.contains(e.tag.value()); });
}

void remove_undefined_fields_inner(dicom::DataSet& dataset, const std::vector<dicom::FieldPath>& defined,
                                   RemovalRecord* record) {
  std::unordered_set<std::uint32_t> tags;
  for (const dicom::FieldPath& path : defined)
    if (!path.empty())
      if (const auto* tag = std::get_if<Tag>(&path.front())) tags.insert(tag->value());
  auto& elements = dataset.elements();
  if (record)
    for (const Element& e : elements)
      if (!tags.contains(e.tag.value())) record->emplace_back(dicom::tag_keyword_or_hex(e.tag), value_text(dataset, e));
  std::erase_if(elements, [&](const Element& e) { return !tags.contains(e.tag.value()); });
}

}  // namespace kiv::deid
