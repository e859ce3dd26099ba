#include "kiv/header/parse_header_full.hpp"

#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kiv/dicom/field_path.hpp"
#include "kiv/dicom/private_dictionary.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/header/element_value.hpp"
#include "kiv/util/text.hpp"

namespace kiv::header {
namespace {

using dicom::DataSet;
using dicom::Element;

// Creators of the private blocks of one level, looked up once per block.
class CreatorCache {
 public:
  CreatorCache(const DataSet& dataset, const dicom::CharacterSet& charset)
      : dataset_(dataset), charset_(charset) {}

  const std::string& creator(std::uint16_t group, std::uint8_t block) {
    const std::uint32_t key = std::uint32_t{group} << 8 | block;
    auto [it, fresh] = cache_.try_emplace(key);
    if (!fresh) return it->second;
    const Element* e = dataset_.find(dicom::Tag(group, block));
    if (e && !e->is_sequence() && !e->is_encapsulated())
      it->second = std::string(util::trim(element_value(*e, charset_, dataset_.big_endian).to_text()));
    return it->second;
  }

 private:
  const DataSet& dataset_;
  const dicom::CharacterSet& charset_;
  // Hashed: a level can hold tens of thousands of blocks.
  std::unordered_map<std::uint32_t, std::string> cache_;
};

// A private creator is at most 64 characters (VR LO). A longer one, which
// only a damaged or hostile file holds, is shown in paths by its first 64
// characters and "…": every row under its block repeats the path, so its
// length must not multiply the cost of the walk.
constexpr std::size_t kMaxCreatorInPath = 64;

std::string creator_in_path(std::string_view creator) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < creator.size() && n < kMaxCreatorInPath; ++n)
    end += util::next_utf8_char(creator, end).length;
  if (end >= creator.size()) return std::string(creator);
  return std::string(creator.substr(0, end)) + "\xE2\x80\xA6";  // …
}

}  // namespace

void walk_dataset(const DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, std::vector<DicomHeaderRow>& rows) {
  const Element* declared = dataset.find(dicom::tags::SpecificCharacterSet);
  const dicom::CharacterSet charset =
      declared ? dicom::CharacterSet::from_value(declared->value.view()) : inherited;
  CreatorCache creators(dataset, charset);

  for (const Element& e : dataset.elements()) {
    const dicom::Tag tag = e.tag;
    std::string tag_text = dicom::to_string(tag);
    std::string keyword, segment;
    if (!tag.is_private()) {
      keyword = dicom::tag_keyword_or_hex(tag);
      segment = keyword;
    } else if (tag.element == 0x0000) {
      keyword = "PrivateGroupLength";
      segment = tag_text;
    } else if (tag.is_private_creator()) {
      keyword = "PrivateCreator";
      segment = tag_text;
    } else {
      const auto block = static_cast<std::uint8_t>(tag.element >> 8);
      const auto element_byte = static_cast<std::uint8_t>(tag.element & 0xFF);
      const std::string& creator = block >= 0x10 ? creators.creator(tag.group, block) : std::string();
      if (creator.empty()) {
        keyword = "(unknown)";
        segment = tag_text;
      } else {
        segment = fmt::format("({:04X},\"{}\",{:02X})", tag.group, creator_in_path(creator), element_byte);
        const auto* entry = dicom::lookup_private_tag(tag.group, element_byte, creator);
        keyword = entry ? std::string(entry->name) : "(unknown)";
      }
    }
    std::string path;
    path.reserve(prefix.size() + segment.size());
    path.append(prefix).append(segment);

    if (e.is_sequence()) {
      const std::size_t n = e.items.size();
      rows.push_back({path, keyword, tag_text, fmt::format("({} item{})", n, n == 1 ? "" : "s"), depth, true});
      for (std::size_t i = 0; i < n; ++i) {
        std::string item_path = path + '.' + std::to_string(i);
        rows.push_back({item_path, "Item #" + std::to_string(i), "", "", depth + 1, true});
        walk_dataset(e.items[i], item_path + ".", depth + 2, charset, rows);
      }
    } else {
      rows.push_back({std::move(path), std::move(keyword), std::move(tag_text),
                      element_text(e, charset, dataset.big_endian), depth, false});
    }
  }
}

Result<std::vector<DicomHeaderRow>> parse_header_full(std::string_view bytes) {
  auto file = dicom::from_reader_flexible(bytes);
  if (!file) return fail(file.error());
  std::vector<DicomHeaderRow> rows;
  rows.reserve(file->dataset.size() + 16);
  walk_dataset(file->dataset, "", 0, dicom::CharacterSet(), rows);
  return rows;
}

}  // namespace kiv::header
