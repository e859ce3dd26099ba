/*
 * Walks a read DICOM data set depth first and hands each element, and each sequence item, to a
 * HeaderRowSink as a row with a readable path, keyword, tag text and value. Walker::level handles
 * one level. It picks the level's character set and names each element by dictionary keyword, by
 * raw tag, or by group, private creator and element byte. It then recurses into sequence items
 * with the path extended by ".i.". A CreatorCache made for each level resolves each private
 * block's creator once; walk_header and parse_header_full first read the bytes, and the vector
 * overload collects rows through RowCollector.
 */
#include "kiv/header/parse_header_full.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kiv/dicom/dictionary.hpp"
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
    // Group goes in the upper bits and block in the low 8, e.g. group 0x0019 with block 0x10 gives
    // key 0x001910, so each (group, block) pair has its own entry.
    const std::uint32_t key = std::uint32_t{group} << 8 | block;
    // try_emplace stores an empty string on the first lookup, so a block whose creator element is
    // missing, a sequence or encapsulated stays cached as empty and is not looked up again.
    auto [it, fresh] = cache_.try_emplace(key);
    if (!fresh) return it->second;
    // The creator of block bb is the element (group,00bb), which is the tag built from the group
    // and the block byte.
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

void append_creator(std::string& out, std::string_view creator) {
  // Counts UTF-8 characters, not bytes: end advances by each character's byte length and stops
  // after 64 characters or at the end of the text.
  std::size_t end = 0;
  for (std::size_t n = 0; end < creator.size() && n < kMaxCreatorInPath; ++n)
    end += util::next_utf8_char(creator, end).length;
  out += creator.substr(0, end);
  if (end < creator.size()) out += "\xE2\x80\xA6";  // …
}

// `digits` upper-case hexadecimal digits of `v`.
void append_hex(std::string& out, unsigned v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Most significant digit first: for v = 0x1A and digits = 2, i = 1 writes '1' and i = 0 writes
  // 'A'.
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

// "(GGGG,EEEE)" in `buffer`, without an allocation per row.
std::string_view tag_text(dicom::Tag tag, char (&buffer)[11]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  buffer[0] = '(', buffer[5] = ',', buffer[10] = ')';
  // Positions 1 to 4 take the group digits and 6 to 9 the element digits, lowest digit at the
  // highest index; tag (0010,0020) gives "(0010,0020)".
  for (int i = 0; i < 4; ++i) {
    buffer[4 - i] = kHex[(tag.group >> (4 * i)) & 0xF];
    buffer[9 - i] = kHex[(tag.element >> (4 * i)) & 0xF];
  }
  // sizeof buffer is 11, so the view covers exactly the parenthesised text with no terminator.
  return {buffer, sizeof buffer};
}

// Decimal `prefix`{n}`suffix` in `buffer`.
std::string_view counted(char (&buffer)[40], std::string_view prefix, std::size_t n, std::string_view suffix) {
  // The prefix and suffix are copied around the decimal count, e.g. "(", 3, " items)" gives "(3
  // items)".
  char* p = std::copy(prefix.begin(), prefix.end(), buffer);
  p = std::to_chars(p, buffer + sizeof buffer, n).ptr;
  p = std::copy(suffix.begin(), suffix.end(), p);
  return {buffer, static_cast<std::size_t>(p - buffer)};
}

// One walk: the path of the row at hand is built in one string that each
// level extends and cuts back, and values are written into one string whose
// room serves the next, so that a row costs no allocation of its own.
class Walker {
 public:
  explicit Walker(HeaderRowSink& sink, std::string_view prefix) : sink_(sink), path_(prefix) {}
  bool level(const DataSet& dataset, std::uint32_t depth, const dicom::CharacterSet& inherited);

 private:
  HeaderRowSink& sink_;
  std::string path_;
  std::string value_;
};

bool Walker::level(const DataSet& dataset, std::uint32_t depth, const dicom::CharacterSet& inherited) {
  std::optional<dicom::CharacterSet> declared;
  if (const Element* e = dataset.find(dicom::tags::SpecificCharacterSet))
    declared = dicom::CharacterSet::from_value(e->value.view());
  // declared outlives every use of charset in this call, so the reference stays valid for the
  // creator cache and the recursion; a level without SpecificCharacterSet uses the one it
  // inherited.
  const dicom::CharacterSet& charset = declared ? *declared : inherited;
  CreatorCache creators(dataset, charset);
  // The path length on entry: each element cuts the path back to it, and the final resize restores
  // it, so the caller's path is unchanged after return.
  const std::size_t prefix = path_.size();

  for (const Element& e : dataset.elements()) {
    const dicom::Tag tag = e.tag;
    char tag_buffer[11];
    const std::string_view tag_string = tag_text(tag, tag_buffer);
    std::string_view keyword;
    path_.resize(prefix);
    if (!tag.is_private()) {
      const dicom::DictionaryEntry* entry = dicom::lookup_tag(tag);
      // A public tag with no dictionary keyword uses its "(GGGG,EEEE)" text as both keyword and
      // path step.
      keyword = entry && !entry->keyword.empty() ? entry->keyword : tag_string;
      path_ += keyword;
    } else if (tag.element == 0x0000) {
      keyword = "PrivateGroupLength";
      path_ += tag_string;
    } else if (tag.is_private_creator()) {
      keyword = "PrivateCreator";
      path_ += tag_string;
    } else {
      // The element's high byte is the block and the low byte the element within it, e.g.
      // (0019,100C) has block 0x10 and element byte 0x0C.
      const auto block = static_cast<std::uint8_t>(tag.element >> 8);
      const auto element_byte = static_cast<std::uint8_t>(tag.element & 0xFF);
      static const std::string kNone;
      // Blocks below 0x10 are not looked up and end up as "(unknown)" with the raw tag text in the
      // path.
      const std::string& creator = block >= 0x10 ? creators.creator(tag.group, block) : kNone;
      if (creator.empty()) {
        keyword = "(unknown)";
        path_ += tag_string;
      } else {
        // Builds a step such as (0019,"ACME",0C), with the group in four and the element byte in
        // two upper-case hex digits.
        path_ += '(';
        append_hex(path_, tag.group, 4);
        path_ += ",\"";
        append_creator(path_, creator);
        path_ += "\",";
        append_hex(path_, element_byte, 2);
        path_ += ')';
        const auto* entry = dicom::lookup_private_tag(tag.group, element_byte, creator);
        keyword = entry ? entry->name : "(unknown)";
      }
    }

    if (e.is_sequence()) {
      const std::size_t n = e.items.size();
      char count[40];
      // The sequence row comes before its items; any false from the sink returns false through
      // every level at once.
      if (!sink_.row({path_, keyword, tag_string, counted(count, "(", n, n == 1 ? " item)" : " items)"), depth,
                      true}))
        return false;
      const std::size_t sequence_path = path_.size();
      for (std::size_t i = 0; i < n; ++i) {
        path_.resize(sequence_path);
        path_ += '.';
        std::array<char, 24> number;
        path_.append(number.data(), std::to_chars(number.begin(), number.end(), i).ptr);
        char item_keyword[40];
        // Each item gets its own row with path "<sequence>.<i>" at depth + 1, and its elements
        // follow under "<sequence>.<i>." at depth + 2 with this level's character set as the
        // inherited one.
        if (!sink_.row({path_, counted(item_keyword, "Item #", i, ""), "", "", depth + 1, true})) return false;
        path_ += '.';
        if (!level(e.items[i], depth + 2, charset)) return false;
      }
    } else {
      // clear keeps the capacity, so the text of one element reuses the room left by the previous
      // one.
      value_.clear();
      append_element_text(value_, e, charset, dataset.big_endian);
      if (!sink_.row({path_, keyword, tag_string, value_, depth, false})) return false;
    }
  }
  path_.resize(prefix);
  return true;
}

class RowCollector final : public HeaderRowSink {
 public:
  explicit RowCollector(std::vector<DicomHeaderRow>& rows) : rows_(rows) {}
  bool row(const HeaderRowView& r) override {
    // The view's texts are valid only during this call, so each is copied into an owned string.
    rows_.push_back({std::string(r.path), std::string(r.keyword), std::string(r.tag), std::string(r.value), r.depth,
                     r.is_sq});
    // Always true, so a collected walk never stops early.
    return true;
  }

 private:
  std::vector<DicomHeaderRow>& rows_;
};

}  // namespace

bool walk_dataset(const DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, HeaderRowSink& sink) {
  return Walker(sink, prefix).level(dataset, depth, inherited);
}

void walk_dataset(const DataSet& dataset, std::string_view prefix, std::uint32_t depth,
                  const dicom::CharacterSet& inherited, std::vector<DicomHeaderRow>& rows) {
  RowCollector collector(rows);
  // The result is ignored because the collector never stops the walk.
  walk_dataset(dataset, prefix, depth, inherited, collector);
}

Result<void> walk_header(std::string_view bytes, HeaderRowSink& sink) {
  auto file = dicom::from_reader_flexible(bytes);
  if (!file) return fail(file.error());
  // The walk starts with an empty path, depth 0 and a default-constructed character set.
  walk_dataset(file->dataset, "", 0, dicom::CharacterSet(), sink);
  return {};
}

Result<std::vector<DicomHeaderRow>> parse_header_full(std::string_view bytes) {
  auto file = dicom::from_reader_flexible(bytes);
  if (!file) return fail(file.error());
  std::vector<DicomHeaderRow> rows;
  // Room for the top-level rows; rows of nested items grow the vector beyond it.
  rows.reserve(file->dataset.size() + 16);
  walk_dataset(file->dataset, "", 0, dicom::CharacterSet(), rows);
  return rows;
}

}  // namespace kiv::header
