// Field paths: the one textual grammar by which callers name DICOM elements
// (keywords, hex tags, tuples, private tags, item indexes, "*"), its parsed
// form, and the patterns shared by everything that reads such names.
//
//   auto path = dicom::parse_nested_field("ReferencedImageSequence.0.ReferencedSOPInstanceUID");
//   // [Tag (0008,1140), Index 0, Tag (0008,1155)]
//   auto p = dicom::parse_nested_field(R"((0019,"ACME",0C))");   // [Private]
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv/dicom/tag.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// A private element named by its block's creator rather than its block
// number: (group, xx element_byte) in the block that `creator` reserved.
struct PrivateTag {
  std::string creator;  // exactly as written, spaces kept
  std::uint16_t group = 0;
  std::uint8_t element = 0;

  friend bool operator==(const PrivateTag&, const PrivateTag&) = default;
};

// (0019,xx0C) "ACME"
std::string to_string(const PrivateTag& tag);

// An item number inside a sequence, from 0.
struct Index {
  std::uint64_t value = 0;
  friend bool operator==(const Index&, const Index&) = default;
};

// Every item of a sequence.
struct Wildcard {
  friend bool operator==(const Wildcard&, const Wildcard&) = default;
};

// One step of a field path.
using NestedItem = std::variant<Tag, PrivateTag, Index, Wildcard>;
// A non-empty list of steps.
using FieldPath = std::vector<NestedItem>;

struct NestedItemHash {
  std::size_t operator()(const NestedItem& item) const;
};
struct FieldPathHash {
  std::size_t operator()(const FieldPath& path) const;
};

// Parses one identifier: a private tag "(gggg,"creator",ee)" as a whole, or
// "."-separated segments each being "*", a hex tag (0x... or eight hex
// digits), an item index, gggg,eeee / (gggg,eeee), or a standard keyword.
Result<FieldPath> parse_nested_field(std::string_view text);

// Tag text in the forms ggggeeee, gggg,eeee and (gggg,eeee): four hex
// digits each, nothing else.
std::optional<Tag> parse_tag_text(std::string_view text);
// The tag a standard keyword names ("GenericGroupLength" (0000,0000),
// "PrivateCreator" (0009,0010), a range its listed member).
std::optional<Tag> tag_of_keyword(std::string_view keyword);

// The standard keyword of `tag`, or "(GGGG,EEEE)" when it has none.
std::string tag_keyword_or_hex(Tag tag);

// (gggg,"creator",ee), quotes optional.
const util::Regex& PRIVATE_TAG_RE();
// 60xx3000, 0x50XX0010: a repeating-group tag as eight characters.
const util::Regex& REPEATER_HEX_RE();
// (60xx,3000), anywhere in the text.
const util::Regex& REPEATER_TUPLE_RE();
// (gggg,eeee), spaces allowed inside, anywhere in the text.
const util::Regex& DICOM_TAG_TUPLE_RE();

// "(0010, 0010)" -> "00100010": when the text holds a tuple spelling of a tag
// anywhere, the whole text becomes the tuple's eight digits; otherwise it is
// returned unchanged.
std::string rewrite_tag_tuple(std::string_view text);

// The eight characters of a repeating-group name, "XX" where any group
// byte goes ("60xx3000" and "(60xx,3000)" give "60XX3000"); nullopt when the
// text is not one.
std::optional<std::string> repeater_tag(std::string_view text);

// A regular expression for the tags that a repeating-group name such as
// "60xx3000" or "(50xx,0010)" stands for: "^60[0-9A-Fa-f]{2}3000$", or with
// `anywhere` ".*60[0-9A-Fa-f]{2}3000$" so that nested paths match too.
// nullopt when the text is not a repeating-group name.
std::optional<std::string> build_repeater_pattern(std::string_view text, bool anywhere);

}  // namespace kiv::dicom
