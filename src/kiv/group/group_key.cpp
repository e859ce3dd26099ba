#include "kiv/group/group_key.hpp"

#include <functional>

namespace kiv::group {

const header::DicomValue* find_value(const Header& header, std::string_view keyword) {
  for (const auto& [key, value] : header)
    if (key == keyword) return &value;
  return nullptr;
}

std::vector<std::string> tag_key(const Header& header, std::span<const std::string> keywords) {
  std::vector<std::string> key;
  key.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    const header::DicomValue* value = find_value(header, keyword);
    if (!value) {
      key.emplace_back();
    } else if (const auto* text = value->get_if<std::string>()) {
      key.push_back(*text);  // the common case: skip the generic rendering
    } else {
      key.push_back(value->to_text());
    }
  }
  return key;
}

std::size_t TagKeyHash::operator()(const std::vector<std::string>& key) const noexcept {
  std::size_t h = key.size();
  for (const std::string& text : key)
    h ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace kiv::group
