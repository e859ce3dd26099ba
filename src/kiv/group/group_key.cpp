/*
 * Encodes group keys and gives each distinct key a dense id. Each text of a key is written as its
 * byte length (a raw size_t in host byte order) followed by its bytes. KeyTable::intern stores
 * each distinct encoding once in an arena and finds it again through an IdIndex keyed by its hash.
 * sorted_ids decodes those encodings with next_text to order the ids text by text.
 */
#include "kiv/group/group_key.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kiv::group {
namespace {

// One text of a key: its length, then its bytes.
void append_text(std::string& out, std::string_view text) {
  // The length prefix keeps texts apart: the keys {"ab", ""} and {"a", "b"} have the same bytes
  // but encode differently.
  const std::size_t size = text.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void append_value(std::string& out, const header::DicomValue* value) {
  // A missing value encodes exactly like an empty text, so a key cannot tell a missing keyword
  // from an empty value.
  if (!value) return append_text(out, {});
  if (const auto* text = value->get_if<std::string>()) return append_text(out, *text);  // the common case
  append_text(out, value->to_text());
}

// Takes one length-prefixed text off the front of `key` and advances past it. memcpy is used
// because the prefix may sit at any offset in the arena.
std::string_view next_text(std::string_view& key) {
  std::size_t size = 0;
  std::memcpy(&size, key.data(), sizeof size);
  const std::string_view text = key.substr(sizeof size, size);
  key.remove_prefix(sizeof size + size);
  return text;
}

// Element by element; std::string_view compares bytes as unsigned.
bool key_less(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty())
    if (const int order = next_text(a).compare(next_text(b))) return order < 0;
  // The keys matched up to the end of the shorter one. The key with fewer texts orders first, and
  // equal keys give false.
  return a.empty() && !b.empty();
}

}  // namespace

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
    key.push_back(value ? value->to_text() : std::string());
  }
  return key;
}

std::uint32_t KeyTable::intern(std::span<const header::DicomValue* const> values) {
  scratch_.clear();
  for (const header::DicomValue* value : values) append_value(scratch_, value);
  // The previous call's key is compared first, with no hashing, so a run of headers from one
  // series skips the probe. The check on spans_ keeps last_ from naming an id that does not exist
  // yet.
  if (!spans_.empty() && key(last_) == scratch_) return last_;
  bool added = false;
  last_ = index_.find_or_add(
      std::hash<std::string_view>{}(scratch_), [&](std::uint32_t id) { return key(id) == scratch_; }, added);
  // Only a newly recorded id gets its encoding stored. IdIndex hands out ids as 0, 1, 2, ..., so
  // spans_ stays indexed by id.
  if (added) {
    spans_.push_back({arena_.size(), scratch_.size()});
    arena_.append(scratch_);
  }
  return last_;
}

std::vector<std::uint32_t> KeyTable::sorted_ids() const {
  std::vector<std::uint32_t> ids(spans_.size());
  for (std::uint32_t id = 0; id < ids.size(); ++id) ids[id] = id;
  // Each comparison decodes both keys again; no decoded form is kept.
  std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return key_less(key(a), key(b)); });
  return ids;
}

}  // namespace kiv::group
