/*
 * Walks a data set depth first and turns each element into a path string: hex paths in the order
 * `dataset.elements()` yields them, keyword paths sorted by keyword at each level, and paths to
 * one private element inside sequence items. The three walks share one growing prefix passed by
 * reference. Each appends its segment, pushes a copy, recurses into items with ".i." added, and
 * cuts the prefix back to its length on entry, so a walk returns the prefix unchanged.
 */
#include "kiv/dicom/field_paths.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv/dicom/dictionary.hpp"

namespace kiv::dicom {
namespace {

// Eight hexadecimal digits of a tag, in the case asked for.
void append_hex8(std::string& out, std::uint32_t value, bool upper) {
  // Most significant nibble first, with leading zeros kept: a value of 0x00081140 gives
  // "00081140".
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Paths are written below a prefix that grows as the walk descends, so a
// nested path costs its own length, not a copy at every level above it.
void append_item_prefix(std::string& prefix, std::size_t index) {
  // The item index sits between two dots, so "00081140" with item 0 becomes "00081140.0.", ready
  // for the nested segment.
  prefix += '.';
  fmt::format_to(std::back_inserter(prefix), "{}", index);
  prefix += '.';
}

void hex_paths(const DataSet& dataset, std::string& prefix, std::vector<std::string>& out) {
  const std::size_t base = prefix.size();
  for (const Element& element : dataset.elements()) {
    append_hex8(prefix, element.tag.value(), false);
    out.push_back(prefix);
    if (element.is_sequence()) {
      // `self` marks the end of the sequence's own segment; cutting back to it after each item
      // keeps item 1's paths free of item 0's text.
      const std::size_t self = prefix.size();
      for (std::size_t i = 0; i < element.items.size(); ++i) {
        append_item_prefix(prefix, i);
        hex_paths(element.items[i], prefix, out);
        prefix.resize(self);
      }
    }
    prefix.resize(base);
  }
}

void keyword_paths(const DataSet& dataset, std::string& prefix, std::vector<std::string>& out) {
  struct Named {
    std::string_view keyword;
    const Element* element;
  };
  std::vector<Named> named;
  for (const Element& element : dataset.elements()) {
    const DictionaryEntry* entry = lookup_tag(element.tag);
    // Elements the dictionary gives no keyword are left out, and so are the items below them when
    // they are sequences.
    if (entry && !entry->keyword.empty()) named.push_back({entry->keyword, &element});
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const Named& a, const Named& b) { return a.keyword < b.keyword; });

  const std::size_t base = prefix.size();
  for (const auto& [keyword, element] : named) {
    prefix += keyword;
    out.push_back(prefix);
    if (element->is_sequence()) {
      const std::size_t self = prefix.size();
      for (std::size_t i = 0; i < element->items.size(); ++i) {
        append_item_prefix(prefix, i);
        keyword_paths(element->items[i], prefix, out);
        prefix.resize(self);
      }
    }
    prefix.resize(base);
  }
}

void private_paths(const DataSet& dataset, std::uint16_t group, std::uint8_t element_byte, std::string_view creator,
                   std::string& prefix, std::vector<std::string>& out) {
  const std::size_t base = prefix.size();
  for (const Element& element : dataset.elements()) {
    // Only sequences are entered, so a matching private element at the top level is never listed;
    // only items are searched.
    if (!element.is_sequence()) continue;
    append_hex8(prefix, element.tag.value(), true);
    const std::size_t self = prefix.size();
    for (std::size_t i = 0; i < element.items.size(); ++i) {
      const DataSet& item = element.items[i];
      append_item_prefix(prefix, i);
      if (auto tag = item.private_tag(group, creator, element_byte); tag && item.find(*tag)) {
        // The prefix is copied into `out` and the tag is appended to that copy, so the prefix
        // itself stays at the item level.
        out.push_back(prefix);
        append_hex8(out.back(), tag->value(), true);
      }
      private_paths(item, group, element_byte, creator, prefix, out);
      prefix.resize(self);
    }
    prefix.resize(base);
  }
}

}  // namespace

std::vector<std::string> get_dicom_data_elements_hex_path(const DataSet& dataset) {
  std::vector<std::string> out;
  std::string prefix;
  hex_paths(dataset, prefix, out);
  return out;
}

std::vector<std::string> get_dicom_data_elements_keyword_path(const DataSet& dataset) {
  std::vector<std::string> out;
  std::string prefix;
  keyword_paths(dataset, prefix, out);
  return out;
}

std::vector<std::string> get_all_field_paths(const DataSet& dataset) {
  std::vector<std::string> out;
  std::string prefix;
  // `keyword_paths` leaves the prefix empty again on return, so `hex_paths` can reuse it and its
  // paths follow the keyword paths.
  keyword_paths(dataset, prefix, out);
  hex_paths(dataset, prefix, out);
  return out;
}

std::vector<std::string> get_private_tag_in_sequences(const DataSet& dataset,
                                                      std::uint16_t group,
                                                      std::uint8_t element_byte,
                                                      std::string_view creator) {
  std::vector<std::string> out;
  std::string prefix;
  private_paths(dataset, group, element_byte, creator, prefix, out);
  return out;
}

}  // namespace kiv::dicom
