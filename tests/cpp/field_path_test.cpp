/*
 * Tests the parser that turns dotted field-path text into a list of steps (public tag, private
 * tag, item index or wildcard), the equality and hashing of those lists, keyword-or-hex naming of
 * tags, repeater-group patterns, tag tuple rewriting and the listing of paths from an in-memory
 * data set. The grammar test runs a table in which each case holds either an expected path or the
 * exact error text. The listing tests build small data sets with local helpers and compare the
 * output against ordered string lists. One test feeds every listed path back to the parser, so
 * listing and parsing must agree.
 */
#include "kiv/dicom/field_path.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_paths.hpp"

namespace kiv::dicom {

// Readable failures: gtest prints steps instead of variant bytes.
void PrintTo(const NestedItem& item, std::ostream* os) {
  // Each branch tests a different variant alternative, so exactly one of them writes for any item;
  // gtest finds this overload by argument-dependent lookup because it sits in the namespace of
  // NestedItem.
  if (auto* t = std::get_if<Tag>(&item)) *os << "Tag" << to_string(*t);
  if (auto* p = std::get_if<PrivateTag>(&item)) *os << "Private" << to_string(*p);
  if (auto* i = std::get_if<Index>(&item)) *os << "Index " << i->value;
  if (std::holds_alternative<Wildcard>(item)) *os << "*";
}

namespace {

// A case with a non-null `error` must fail with exactly that text, and its `path` is then ignored.
struct ParseCase {
  const char* text;
  FieldPath path;       // expected when `error` is null
  const char* error;
};

const FieldPath kPatientNamePath = {Tag(0x0010, 0x0010)};

// Worked examples: "0x10" fills from the low end, giving group 0000 and element 0010; a doubled
// "0x" prefix and a "+" after "0x" are accepted, but "0x+" alone and nine significant hex digits
// fail. Up to 20 decimal digits give an Index bounded by uint64 max, and one more fails. A private
// tag is accepted only as the whole path: the same tuple after "ReferencedImageSequence.0." is
// rejected. When segments are empty, the error names the first bad segment, so "Sequence..Tag"
// reports "Sequence" before the empty one.
static const ParseCase kParseCases[] = {
    // Every spelling of one public tag.
    {"PatientName", kPatientNamePath, nullptr},
    {"0x00100010", kPatientNamePath, nullptr},
    {"00100010", kPatientNamePath, nullptr},
    {"0010,0010", kPatientNamePath, nullptr},
    {"(0010,0010)", kPatientNamePath, nullptr},
    {"0x0x00100010", kPatientNamePath, nullptr},
    {"0x10", {Tag(0x0000, 0x0010)}, nullptr},
    {"0x+10", {Tag(0x0000, 0x0010)}, nullptr},
    {"0x000000010", {Tag(0x0000, 0x0010)}, nullptr},  // leading zeros are not significant
    {"0xFFFFFFFF", {Tag(0xFFFF, 0xFFFF)}, nullptr},
    {"ABCDEF01", {Tag(0xABCD, 0xEF01)}, nullptr},
    {"7fe0,0010", {Tag(0x7FE0, 0x0010)}, nullptr},
    // Eight digits are a tag, fewer are an item index.
    {"12345678", {Tag(0x1234, 0x5678)}, nullptr},
    {"1234", {Index{1234}}, nullptr},
    {"0", {Index{0}}, nullptr},
    {"+3", {Index{3}}, nullptr},
    {"18446744073709551615", {Index{std::numeric_limits<std::uint64_t>::max()}}, nullptr},
    {"*", {Wildcard{}}, nullptr},
    // Nested paths.
    {"ReferencedImageSequence.0.ReferencedSOPInstanceUID",
     {Tag(0x0008, 0x1140), Index{0}, Tag(0x0008, 0x1155)}, nullptr},
    {"00081140.*.00081155", {Tag(0x0008, 0x1140), Wildcard{}, Tag(0x0008, 0x1155)}, nullptr},
    {"(0008,1140).+2.0x00081155", {Tag(0x0008, 0x1140), Index{2}, Tag(0x0008, 0x1155)}, nullptr},
    // Keywords that stand for ranges or generic entries.
    {"OverlayData", {Tag(0x6000, 0x3000)}, nullptr},
    {"GenericGroupLength", {Tag(0x0000, 0x0000)}, nullptr},
    {"PrivateCreator", {Tag(0x0009, 0x0010)}, nullptr},
    // Private tags, only as a whole identifier.
    {R"((0019,"ACME",0c))", {PrivateTag{"ACME", 0x0019, 0x0C}}, nullptr},
    {"(0019, ACME ,0C)", {PrivateTag{"ACME ", 0x0019, 0x0C}}, nullptr},
    {"(0019,ACME,0C)", {PrivateTag{"ACME", 0x0019, 0x0C}}, nullptr},
    {R"((0009,"A.B",10))", {PrivateTag{"A.B", 0x0009, 0x10}}, nullptr},
    {R"( ( 0029 , "SIEMENS CSA HEADER" , fF ) )", {}, "Invalid tag name:  ( 0029 , \"SIEMENS CSA HEADER\" , fF ) "},
    {R"(( 0029 , "SIEMENS CSA HEADER" , fF ))", {PrivateTag{"SIEMENS CSA HEADER", 0x0029, 0xFF}}, nullptr},
    {"(00a9,\xC3\x84rzte,01)", {PrivateTag{"\xC3\x84rzte", 0x00A9, 0x01}}, nullptr},
    {R"(ReferencedImageSequence.0.(0019,"ACME",0C))", {},
     R"(Invalid tag name: (0019,"ACME",0C))"},
    {R"((0019,"AC"ME",0C))", {}, R"(Invalid tag name: (0019,"AC"ME",0C))"},
    {"(019,ACME,0C)", {}, "Invalid tag name: (019,ACME,0C)"},
    // Hex tags that do not read as a number.
    {"0x", {}, "Invalid hex tag 0x: cannot parse integer from empty string"},
    {"0x0x", {}, "Invalid hex tag 0x0x: cannot parse integer from empty string"},
    {"0x123456789", {}, "Invalid hex tag 0x123456789: number too large to fit in target type"},
    {"0xZZ", {}, "Invalid hex tag 0xZZ: invalid digit found in string"},
    {"0x+", {}, "Invalid hex tag 0x+: invalid digit found in string"},
    {"0x-1", {}, "Invalid hex tag 0x-1: invalid digit found in string"},
    {"PatientName.0x", {}, "Invalid hex tag 0x: cannot parse integer from empty string"},
    // Names that are none of the above.
    {"0X00100010", {}, "Invalid tag name: 0X00100010"},
    {"ReferencedImageSequence[0]", {}, "Invalid tag name: ReferencedImageSequence[0]"},
    {"patientname", {}, "Invalid tag name: patientname"},
    {"PatientName ", {}, "Invalid tag name: PatientName "},
    {"(0010, 0010)", {}, "Invalid tag name: (0010, 0010)"},
    {"0010,001", {}, "Invalid tag name: 0010,001"},
    {"(0010,0010", {}, "Invalid tag name: (0010,0010"},
    {"abcdefgh", {}, "Invalid tag name: abcdefgh"},
    {"+", {}, "Invalid tag name: +"},
    {"-1", {}, "Invalid tag name: -1"},
    {"18446744073709551616", {}, "Invalid tag name: 18446744073709551616"},
    // Empty segments; the first failing segment is the one reported.
    {"", {}, "Invalid tag name: "},
    {".", {}, "Invalid tag name: "},
    {"PatientName.", {}, "Invalid tag name: "},
    {".PatientName", {}, "Invalid tag name: "},
    {"ReferencedImageSequence..ReferencedSOPInstanceUID", {}, "Invalid tag name: "},
    {"Sequence..Tag", {}, "Invalid tag name: Sequence"},
    {"PatientName.Nope.0x", {}, "Invalid tag name: Nope"},
};

TEST(ParseNestedField, Grammar) {
  for (const ParseCase& c : kParseCases) {
    auto got = parse_nested_field(c.text);
    if (c.error) {
      // ASSERT rather than EXPECT, so that got.error() on the next line is read only when `got`
      // really holds an error.
      ASSERT_FALSE(got.has_value()) << "input: " << c.text;
      EXPECT_EQ(got.error(), c.error) << "input: " << c.text;
    } else {
      // gtest evaluates the streamed message only on failure, so got.error() is read only when
      // parsing failed.
      ASSERT_TRUE(got.has_value()) << "input: " << c.text << " -> " << got.error();
      EXPECT_EQ(*got, c.path) << "input: " << c.text;
    }
  }
}

// The 64-character limit on a creator counts characters, not bytes: 62 'C' plus two two-byte
// characters is 66 bytes but 64 characters and passes, while 65 'C' fails. The error repeats the
// whole input.
TEST(ParseNestedField, CreatorLengthIsCountedInCharacters) {
  std::string at_limit = "(0019," + std::string(62, 'C') + "\xC3\x84\xC3\x84,0C)";  // 64 characters
  auto ok = parse_nested_field(at_limit);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(std::get<PrivateTag>(ok->at(0)).creator, std::string(62, 'C') + "\xC3\x84\xC3\x84");

  std::string too_long = "(0019,\"" + std::string(65, 'C') + "\",0C)";
  auto bad = parse_nested_field(too_long);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Invalid tag name: " + too_long);
}

TEST(FieldPath, EqualityAndHashing) {
  PrivateTag acme{"ACME", 0x0019, 0x0C};
  // The block byte is printed as "xx" and the element byte as two uppercase hex digits, followed
  // by the quoted creator.
  EXPECT_EQ(to_string(acme), R"((0019,xx0C) "ACME")");
  EXPECT_EQ(to_string(PrivateTag{"A b", 0x00A9, 0xF0}), R"((00A9,xxF0) "A b")");

  // The entries differ in one part at a time: the tag, the creator text (a trailing space counts),
  // the group, the element byte, the step kind, the index and the wildcard.
  std::vector<FieldPath> distinct = {
      {Tag(0x0010, 0x0010)},
      {Tag(0x0010, 0x0020)},
      {acme},
      {PrivateTag{"ACME ", 0x0019, 0x0C}},
      {PrivateTag{"ACME", 0x0021, 0x0C}},
      {PrivateTag{"ACME", 0x0019, 0x0D}},
      {Index{0}},
      {Wildcard{}},
      {Tag(0x0008, 0x1140), Index{0}, Tag(0x0008, 0x1155)},
      {Tag(0x0008, 0x1140), Index{1}, Tag(0x0008, 0x1155)},
      {Tag(0x0008, 0x1140), Wildcard{}, Tag(0x0008, 0x1155)},
  };
  // If two different paths compared equal, a later assignment would overwrite an earlier one and
  // the map would hold fewer than eleven entries.
  std::unordered_map<FieldPath, int, FieldPathHash> seen;
  for (std::size_t i = 0; i < distinct.size(); ++i) seen[distinct[i]] = static_cast<int>(i);
  EXPECT_EQ(seen.size(), distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    for (std::size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " vs " << j;
  }
  // Parsed twice, the same path finds the same entry.
  EXPECT_EQ(seen.at(*parse_nested_field("00081140.*.ReferencedSOPInstanceUID")), 10);
  EXPECT_EQ(seen.at(*parse_nested_field("(0019,ACME,0C)")), 2);
  EXPECT_EQ(NestedItemHash{}(acme), NestedItemHash{}(PrivateTag{"ACME", 0x0019, 0x0C}));
}

// Known tags give their keyword, and other tags fall back to "(GGGG,EEEE)" in uppercase.
// (0009,0010) and (0019,00FF) both read as PrivateCreator, (0008,0000) reads as GenericGroupLength
// and group 6002 reads as OverlayData. Private data elements such as (0009,1000), and (0010,0011),
// keep the hex form.
TEST(TagKeywordOrHex, KeywordsAndFallback) {
  struct Case {
    Tag tag;
    const char* text;
  };
  static const Case kCases[] = {
      {{0x0010, 0x0010}, "PatientName"},
      {{0x0009, 0x1000}, "(0009,1000)"},
      {{0x0019, 0x100C}, "(0019,100C)"},
      {{0x0009, 0x0010}, "PrivateCreator"},
      {{0x0019, 0x00FF}, "PrivateCreator"},
      {{0x0008, 0x0000}, "GenericGroupLength"},
      {{0x6002, 0x3000}, "OverlayData"},
      {{0x0010, 0x0011}, "(0010,0011)"},
      {{0xABCD, 0xEF01}, "(ABCD,EF01)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(tag_keyword_or_hex(c.tag), c.text) << to_string(c.tag);
}

// Only the 50xx and 60xx groups give a pattern. The "xx" becomes a two-hex-digit class and the
// other digits keep their case ("00aF" stays). `anywhere` picks a ".*" prefix over "^", and the
// end is always anchored with "$". A parenthesized tuple may appear anywhere in the text, but the
// eight-character form, with at most one "0x", must be the whole text.
TEST(BuildRepeaterPattern, Cases) {
  struct Case {
    const char* text;
    bool anywhere;
    std::optional<std::string> pattern;
  };
  static const Case kCases[] = {
      {"(60xx,3000)", false, "^60[0-9A-Fa-f]{2}3000$"},
      {"0x50xx0010", true, ".*50[0-9A-Fa-f]{2}0010$"},
      {"00100010", false, std::nullopt},
      {"60XX3000", false, "^60[0-9A-Fa-f]{2}3000$"},
      {"60xX3000", false, "^60[0-9A-Fa-f]{2}3000$"},
      {"50xx00aF", false, "^50[0-9A-Fa-f]{2}00aF$"},
      {"( 50XX , 0010 )", true, ".*50[0-9A-Fa-f]{2}0010$"},
      {"Seq.0.(60xx,3000)", true, ".*60[0-9A-Fa-f]{2}3000$"},  // the tuple is found anywhere
      {"60xx3000.0", false, std::nullopt},  // the eight-character form must be the whole text
      {"0x0x60xx3000", false, std::nullopt},
      {"70xx3000", false, std::nullopt},
      {"61xx3000", false, std::nullopt},
      {"60xx300", false, std::nullopt},
      {"(60xx,300)", false, std::nullopt},
      {"OverlayData", false, std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(build_repeater_pattern(c.text, c.anywhere), c.pattern) << c.text;

  // With "^", a nested path that ends in the tag does not match; the ".*" variant does. The
  // lowercase "ff" matches the hex class.
  auto re = util::Regex::compile(*build_repeater_pattern("(60xx,3000)", false));
  ASSERT_TRUE(re.has_value());
  EXPECT_TRUE(re->search("60023000"));
  EXPECT_FALSE(re->search("00081140.0.60023000"));
  auto nested = util::Regex::compile(*build_repeater_pattern("(60xx,3000)", true));
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(nested->search("00081140.0.60ff3000"));
}

// The first parenthesized four,four tuple, with optional spaces, replaces the whole text as eight
// hex digits, with their case kept. Text with no complete tuple is returned unchanged, including
// the bare comma form and a three-digit element.
TEST(TagTuple, RewriteAndPatterns) {
  struct Case {
    const char* text;
    const char* rewritten;
  };
  static const Case kCases[] = {
      {"(0010, 0010)", "00100010"},
      {"( 0010 ,0010 )", "00100010"},
      {"(7fe0,0010)", "7fe00010"},
      {"Seq.(0008,1140).0", "00081140"},  // the whole text gives way to the tuple
      {"PatientName", "PatientName"},
      {"0010,0010", "0010,0010"},
      {"(0010,001)", "(0010,001)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(rewrite_tag_tuple(c.text), c.rewritten) << c.text;

  // The shared patterns are built once and handed out by reference.
  EXPECT_EQ(&PRIVATE_TAG_RE(), &PRIVATE_TAG_RE());
  EXPECT_EQ(&DICOM_TAG_TUPLE_RE(), &DICOM_TAG_TUPLE_RE());
  auto m = REPEATER_TUPLE_RE().find("x (60xx , 3000) y");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "60xx");
  EXPECT_EQ(m->group(2), "3000");
  // The prefix must be a lowercase "0x", while the "xx" may be in any case.
  EXPECT_TRUE(REPEATER_HEX_RE().full_match("0x60Xx3000"));
  EXPECT_FALSE(REPEATER_HEX_RE().full_match("0X60xx3000"));
}

// ---- Paths listed from a data set -----------------------------------------

Element value(Tag tag, VR vr, std::string text) {
  // Builds a non-sequence element whose length is the byte count of the text.
  Element e;
  e.tag = tag;
  e.vr = vr;
  e.length = static_cast<std::uint32_t>(text.size());
  e.value = Bytes(std::move(text));
  return e;
}

Element sequence(Tag tag, std::vector<DataSet> items) {
  // A sequence element gets undefined length and carries its items instead of a value.
  Element e;
  e.tag = tag;
  e.vr = VR::SQ;
  e.length = kUndefinedLength;
  e.items = std::move(items);
  return e;
}

DataSet dataset(std::vector<Element> elements) {
  // Elements are moved out of the vector; the listing tests show that the order of the output does
  // not follow the order given here.
  DataSet ds;
  for (Element& e : elements) ds.put(std::move(e));
  return ds;
}

// Tags shared by the listing tests below.
constexpr Tag kRefImageSeq{0x0008, 0x1140};
constexpr Tag kRefSopClass{0x0008, 0x1150};
constexpr Tag kRefSopInstance{0x0008, 0x1155};
constexpr Tag kRequestAttributesSeq{0x0040, 0x0275};
constexpr Tag kPatientName{0x0010, 0x0010};
constexpr Tag kPatientId{0x0010, 0x0020};

// A sequence is listed by itself and then as "seq.index.tag" for each item element, with items
// counted from 0. The whole list sorts as strings, so 00100020 comes after the sequence's
// children.
TEST(FieldPaths, HexPathsListSequencesThenTheirItems) {
  DataSet ds = dataset({
      value(kPatientId, VR::LO, "P1"),
      sequence(kRefImageSeq, {dataset({value(kRefSopInstance, VR::UI, "1.2")}),
                              dataset({value(kRefSopInstance, VR::UI, "1.3")})}),
  });
  std::vector<std::string> expected = {"00081140", "00081140.0.00081155", "00081140.1.00081155",
                                       "00100020"};
  EXPECT_EQ(get_dicom_data_elements_hex_path(ds), expected);
}

// Holds a group length, public elements, two private creators, a private data element, an element
// with no keyword, sequences nested two deep with a private creator inside an item, and an empty
// sequence.
DataSet mixed_dataset() {
  return dataset({
      value({0x0008, 0x0000}, VR::UL, std::string(4, '\0')),
      value(kPatientName, VR::PN, "Doe^John"),
      value(kPatientId, VR::LO, "P1"),
      value({0x0009, 0x0010}, VR::LO, "ACME"),
      value({0x0009, 0x1001}, VR::LO, "secret"),
      value({0x0010, 0x0011}, VR::UN, "?"),
      value({0x0011, 0x0010}, VR::LO, "OTHER"),
      sequence(kRefImageSeq,
               {dataset({value(kRefSopClass, VR::UI, "1.1"), value(kRefSopInstance, VR::UI, "1.2"),
                         sequence(kRequestAttributesSeq, {dataset({value(kPatientId, VR::LO, "Q")})})}),
                dataset({value(kRefSopInstance, VR::UI, "1.3"), value({0x0009, 0x0010}, VR::LO, "X")})}),
      sequence({0x0040, 0xA730}, {}),  // ContentSequence without items
  });
}

// The output is sorted as strings. (0009,1001) and (0010,0011) have no keyword and are left out.
// Both creators, (0009,0010) and (0011,0010), appear as "PrivateCreator", so duplicates are kept.
// The empty ContentSequence is listed by name with no item paths.
TEST(FieldPaths, KeywordPathsAreSortedAndSkipUnnamedElements) {
  std::vector<std::string> expected = {
      "ContentSequence",
      "GenericGroupLength",
      "PatientID",
      "PatientName",
      "PrivateCreator",
      "PrivateCreator",
      "ReferencedImageSequence",
      "ReferencedImageSequence.0.ReferencedSOPClassUID",
      "ReferencedImageSequence.0.ReferencedSOPInstanceUID",
      "ReferencedImageSequence.0.RequestAttributesSequence",
      "ReferencedImageSequence.0.RequestAttributesSequence.0.PatientID",
      "ReferencedImageSequence.1.PrivateCreator",
      "ReferencedImageSequence.1.ReferencedSOPInstanceUID",
  };
  EXPECT_EQ(get_dicom_data_elements_keyword_path(mixed_dataset()), expected);
}

TEST(FieldPaths, AllPathsAreKeywordPathsThenHexPaths) {
  DataSet ds = mixed_dataset();
  // Hex paths list every element, unnamed ones included, with lowercase hex digits ("0040a730").
  std::vector<std::string> hex = {
      "00080000",
      "00081140",
      "00081140.0.00081150",
      "00081140.0.00081155",
      "00081140.0.00400275",
      "00081140.0.00400275.0.00100020",
      "00081140.1.00081155",
      "00081140.1.00090010",
      "00090010",
      "00091001",
      "00100010",
      "00100011",
      "00100020",
      "00110010",
      "0040a730",
  };
  EXPECT_EQ(get_dicom_data_elements_hex_path(ds), hex);

  std::vector<std::string> all = get_dicom_data_elements_keyword_path(ds);
  all.insert(all.end(), hex.begin(), hex.end());
  // All paths are the keyword list followed by the hex list, without merging or removing
  // duplicates; an empty data set gives an empty list.
  EXPECT_EQ(get_all_field_paths(ds), all);
  EXPECT_TRUE(get_all_field_paths(DataSet{}).empty());
}

TEST(FieldPaths, ListedPathsParseBack) {
  // Every listed path, keyword or hex, must parse back; a duplicated "PrivateCreator" parses to
  // (0009,0010).
  for (const std::string& p : get_all_field_paths(mixed_dataset()))
    EXPECT_TRUE(parse_nested_field(p).has_value()) << p;
}

// Only elements inside sequence items are searched: the top-level (0009,100C) is left out. In each
// item, a creator element whose value equals the name (trailing padding ignored) reserves a block,
// and the tag is group plus block times 256 plus the element byte; for example, "ACME " at
// (0009,0011) gives (0009,110C). Paths use uppercase hex digits, unlike the full listing. A block
// without the element, or an element without a matching creator, gives nothing.
TEST(FieldPaths, PrivateTagsInsideSequences) {
  const Tag creator{0x0009, 0x0010};
  DataSet ds = dataset({
      value(creator, VR::LO, "ACME"),
      value({0x0009, 0x100C}, VR::LO, "top level, not listed"),
      sequence(kRefImageSeq,
               {
                   dataset({value(creator, VR::LO, "ACME"), value({0x0009, 0x100C}, VR::LO, "a"),
                            sequence(kRequestAttributesSeq,
                                     {dataset({value(creator, VR::LO, "ACME"),
                                               value({0x0009, 0x100C}, VR::LO, "b")})})}),
                   // Second block; the creator's padding is not part of its name.
                   dataset({value(creator, VR::LO, "OTHER"), value({0x0009, 0x0011}, VR::LO, "ACME "),
                            value({0x0009, 0x110C}, VR::LO, "c")}),
                   // The block exists but not the element.
                   dataset({value(creator, VR::LO, "ACME"), value({0x0009, 0x100D}, VR::LO, "d")}),
                   // The element exists but no block names the creator.
                   dataset({value({0x0009, 0x100C}, VR::LO, "e")}),
               }),
  });
  std::vector<std::string> expected = {"00081140.0.0009100C", "00081140.0.00400275.0.0009100C",
                                       "00081140.1.0009110C"};
  EXPECT_EQ(get_private_tag_in_sequences(ds, 0x0009, 0x0C, "ACME"), expected);
  // A creator prefix does not match, and the same creator name in another group finds nothing.
  EXPECT_TRUE(get_private_tag_in_sequences(ds, 0x0009, 0x0C, "ACM").empty());
  EXPECT_TRUE(get_private_tag_in_sequences(ds, 0x0011, 0x0C, "ACME").empty());
  EXPECT_EQ(get_private_tag_in_sequences(ds, 0x0009, 0x0D, "ACME"),
            std::vector<std::string>{"00081140.2.0009100D"});
}

}  // namespace
}  // namespace kiv::dicom
