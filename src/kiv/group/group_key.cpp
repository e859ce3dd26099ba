#include "kiv/group/group_key.hpp"

#include <functional>

namespace kiv::group {

const header::DicomValue* find_value(const Header& header, std::string_view keyword) {
  for (const auto& [key, value] : header)
    if (key == keyword) return &value;
  return nullptr;
}

void fill_tag_key(const Header& header, std::span<const std::string> keywords, std::vector<std::string>& key) {
  key.resize(keywords.size());
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    const header::DicomValue* value = find_value(header, keywords[k]);
    if (!value) {
      key[k].clear();
    } else if (const auto* text = value->get_if<std::string>()) {
      key[k].assign(*text);  // the common case: skip the generic rendering
    } else {
      key[k] = value->to_text();
    }
  }
}

std::vector<std::string> tag_key(const Header& header, std::span<const std::string> keywords) {
  std::vector<std::string> key;
  fill_tag_key(header, keywords, key);
  return key;
}

std::size_t TagKeyHash::operator()(const std::vector<std::string>& key) const noexcept {
  std::size_t h = key.size();
  for (const std::string& text : key)
    h ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace kiv::group
