#include "kiv/dicom/field_paths.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv/dicom/dictionary.hpp"

namespace kiv::dicom {
namespace {

void hex_paths(const DataSet& dataset, std::vector<std::string>& out) {
  for (const Element& element : dataset.elements()) {
    std::string self = fmt::format("{:08x}", element.tag.value());
    out.push_back(self);
    if (!element.is_sequence()) continue;
    for (std::size_t i = 0; i < element.items.size(); ++i) {
      std::vector<std::string> nested;
      hex_paths(element.items[i], nested);
      for (const std::string& p : nested) out.push_back(fmt::format("{}.{}.{}", self, i, p));
    }
  }
}

void keyword_paths(const DataSet& dataset, std::vector<std::string>& out) {
  struct Named {
    std::string_view keyword;
    const Element* element;
  };
  std::vector<Named> named;
  for (const Element& element : dataset.elements()) {
    const DictionaryEntry* entry = lookup_tag(element.tag);
    if (entry && !entry->keyword.empty()) named.push_back({entry->keyword, &element});
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const Named& a, const Named& b) { return a.keyword < b.keyword; });

  for (const auto& [keyword, element] : named) {
    out.emplace_back(keyword);
    if (!element->is_sequence()) continue;
    for (std::size_t i = 0; i < element->items.size(); ++i) {
      std::vector<std::string> nested;
      keyword_paths(element->items[i], nested);
      for (const std::string& p : nested) out.push_back(fmt::format("{}.{}.{}", keyword, i, p));
    }
  }
}

}  // namespace

std::vector<std::string> get_dicom_data_elements_hex_path(const DataSet& dataset) {
  std::vector<std::string> out;
  hex_paths(dataset, out);
  return out;
}

std::vector<std::string> get_dicom_data_elements_keyword_path(const DataSet& dataset) {
  std::vector<std::string> out;
  keyword_paths(dataset, out);
  return out;
}

std::vector<std::string> get_all_field_paths(const DataSet& dataset) {
  std::vector<std::string> out;
  keyword_paths(dataset, out);
  hex_paths(dataset, out);
  return out;
}

std::vector<std::string> get_private_tag_in_sequences(const DataSet& dataset,
                                                      std::uint16_t group,
                                                      std::uint8_t element_byte,
                                                      std::string_view creator) {
  std::vector<std::string> out;
  for (const Element& element : dataset.elements()) {
    if (!element.is_sequence()) continue;
    std::string self = fmt::format("{:08X}", element.tag.value());
    for (std::size_t i = 0; i < element.items.size(); ++i) {
      const DataSet& item = element.items[i];
      if (auto tag = item.private_tag(group, creator, element_byte); tag && item.find(*tag))
        out.push_back(fmt::format("{}.{}.{:08X}", self, i, tag->value()));
      for (const std::string& p : get_private_tag_in_sequences(item, group, element_byte, creator))
        out.push_back(fmt::format("{}.{}.{}", self, i, p));
    }
  }
  return out;
}

}  // namespace kiv::dicom
