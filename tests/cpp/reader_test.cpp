/*
 * Checks the tolerant DICOM reader from_reader_flexible on byte strings built with the
 * dicom_bytes.hpp helpers: intact and broken Part 10 files, truncation, every sequence length
 * form, the nesting limit, oversized lengths, encapsulated pixel data, reordering of elements,
 * bare data sets without a header, and the exact failure messages. validate_raw_dicom_start and
 * parse_raw_dicom_tag are checked for how they recognize and step over headerless elements.
 * MemorySource is an in-memory ByteSource whose public position lets the is_dicom_part10 test see
 * where the probe leaves the stream. KeepSet is checked for exact membership of tags and whole
 * groups.
 */
#include "kiv/dicom/reader.hpp"

#include <gtest/gtest.h>

#include "dicom_bytes.hpp"
#include "kiv/dicom/part10_probe.hpp"
#include "kiv/dicom/raw_probe.hpp"

namespace kiv::dicom {
namespace {

using namespace kiv::testing;

// Transfer syntax UID of explicit VR little endian, the syntax most cases are written in.
const std::string kExplicit = "1.2.840.10008.1.2.1";

std::string patient_name(std::string_view v) { return explicit_le(0x0010, 0x0010, "PN", v); }

// The part10 helper's meta supplies the CT Image Storage SOP class UID compared below; both data
// set elements are kept.
TEST(Reader, IntactPart10IsReadWhole) {
  const std::string data = part10(kExplicit, explicit_le(0x0008, 0x0060, "CS", "CT") + patient_name("DOE^JOHN"));
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->meta.transfer_syntax, kExplicit);
  EXPECT_EQ(file->meta.media_storage_sop_class_uid, "1.2.840.10008.5.1.4.1.1.2");
  ASSERT_EQ(file->dataset.size(), 2u);
  EXPECT_EQ(file->dataset.find({0x0010, 0x0010})->value.view(), "DOE^JOHN");
}

TEST(Reader, TruncatedDataSetKeepsElementsBeforeTheCut) {
  std::string data = part10(kExplicit, explicit_le(0x0008, 0x0060, "CS", "CT") +
                                           patient_name("DOE^JOHN") +
                                           explicit_le(0x0010, 0x0020, "LO", "ID12"));
  // Cuts run from size-1 down to size-11. The last element, LO "ID12", takes 8 header bytes plus 4
  // value bytes, 12 in all, so every cut falls inside it: it is dropped while the two complete
  // elements before it stay.
  for (std::size_t cut = data.size() - 1; cut > data.size() - 12; --cut) {
    auto file = from_reader_flexible(std::string_view(data).substr(0, cut));
    ASSERT_TRUE(file) << cut;
    EXPECT_EQ(file->dataset.size(), 2u) << cut;
  }
}

// The meta cannot supply a transfer syntax, so the reader falls back to explicit VR little endian
// and still produces one element.
TEST(Reader, BrokenMetaGroupFallsBackToExplicitLittleEndian) {
  // The meta's one element claims more bytes than there are: its length is
  // skipped, the meta ends, and nothing follows.
  std::string data = std::string(128, '\0') + "DICM" + patient_name("DOE");
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->meta.transfer_syntax, kExplicit);
  EXPECT_EQ(file->dataset.size(), 1u);
}

TEST(Reader, SequencesOfEveryLengthForm) {
  // Undefined-length sequence holding an undefined-length item and a
  // defined-length item, the latter holding an undefined-length sequence.
  std::string inner = explicit_le(0x0008, 0x1155, "UI", "1.2");
  // An explicit SQ header is tag, "SQ", two reserved zero bytes and a 4-byte length;
  // kUndefinedLength means the end is marked by delimiters.
  std::string inner_seq = u16le(0x0008) + u16le(0x1140) + "SQ" + std::string(2, '\0') +
                          u32le(kUndefinedLength) + item(kUndefinedLength) + inner + item_end() +
                          sequence_end();
  std::string body = u16le(0x0008) + u16le(0x1115) + "SQ" + std::string(2, '\0') +
                     u32le(kUndefinedLength) + item(kUndefinedLength) + inner + item_end() +
                     item(static_cast<std::uint32_t>(inner_seq.size())) + inner_seq + sequence_end() +
                     patient_name("AFTER^SEQ");
  const std::string data = part10(kExplicit, body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  const Element* seq = file->dataset.find({0x0008, 0x1115});
  ASSERT_TRUE(seq && seq->is_sequence());
  ASSERT_EQ(seq->items.size(), 2u);
  EXPECT_EQ(seq->items[0].find({0x0008, 0x1155})->value.view(), "1.2");
  const Element* nested = seq->items[1].find({0x0008, 0x1140});
  ASSERT_TRUE(nested && nested->items.size() == 1);
  // Finding the element after the sequence shows that reading resumed at the right offset past all
  // delimiters.
  EXPECT_TRUE(file->dataset.find({0x0010, 0x0010}));
}

// 100000 undefined-length sequences, each opening an item, are nested without any delimiters; the
// element before them must survive.
TEST(Reader, DeepNestingEndsTheDataSetWithoutExhaustingTheStack) {
  std::string body = patient_name("KEPT");
  for (int i = 0; i < 100000; ++i)
    body += u16le(0x0040) + u16le(0x0275) + "SQ" + std::string(2, '\0') + u32le(kUndefinedLength) +
            item(kUndefinedLength);
  const std::string data = part10(kExplicit, body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->dataset.find({0x0010, 0x0010}));
  // The sequence keeps what was read down to the deepest level allowed.
  int depth = 0;
  // Walks down through the first item at each level, counting each level that holds the sequence;
  // the break on an empty item list keeps front() from being called on it.
  for (const DataSet* ds = &file->dataset; const Element* seq = ds->find({0x0040, 0x0275});
       ds = &seq->items.front()) {
    ++depth;
    if (seq->items.empty()) break;
  }
  EXPECT_EQ(depth, kMaxSequenceDepth);
}

// The OB element declares 0xFFFFFFF0 bytes but only 3 follow; it is dropped and the element before
// it kept.
TEST(Reader, HugeDeclaredLengthsAllocateNothing) {
  std::string body = patient_name("KEPT") + u16le(0x0010) + u16le(0x0020) + "OB" +
                     std::string(2, '\0') + u32le(0xFFFFFFF0u) + "abc";
  const std::string data = part10(kExplicit, body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->dataset.size(), 1u);
}

// The transfer syntax is JPEG baseline, so pixel data is encapsulated. Three items follow: an
// empty one, "abcd" and "ef"; the empty first item counts as a fragment too, which puts "abcd" at
// index 1.
TEST(Reader, EncapsulatedPixelDataKeepsFragments) {
  std::string body = patient_name("JPEG") + u16le(0x7FE0) + u16le(0x0010) + "OB" +
                     std::string(2, '\0') + u32le(kUndefinedLength) + item(0) + item(4) + "abcd" +
                     item(2) + "ef" + sequence_end();
  const std::string data = part10("1.2.840.10008.1.2.4.50", body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  const Element* pixels = file->dataset.find(tags::PixelData);
  ASSERT_TRUE(pixels && pixels->is_encapsulated());
  ASSERT_EQ(pixels->fragments.size(), 3u);
  EXPECT_EQ(pixels->fragments[1].view(), "abcd");
}

// Elements out of tag order are put in order, the last of equal tags
// winning, at the top level and inside items alike.
TEST(Reader, ElementsOutOfOrderAreSortedLastOneWins) {
  // Elements 0x00FF down to 0x0010 of group 0x0011, 0xF0 (240) in all, written in descending
  // order; the loop ends when e reaches 0x000F.
  std::string descending;
  for (std::uint16_t e = 0x00FF; e >= 0x0010; --e) descending += explicit_le(0x0011, e, "LO", "AB");
  const std::string item_body = patient_name("LAST^ONE") + explicit_le(0x0008, 0x0060, "CS", "MR") +
                                patient_name("FIRST^ONE");
  // Takes the tag, VR and reserved bytes of the long-form SQ header and appends an undefined
  // length. (0010,0010) appears twice at the top level, "B^B" before "A^A".
  const std::string body = explicit_le(0x0010, 0x0010, "PN", "B^B") + explicit_le(0x0008, 0x0060, "CS", "CT") +
                           explicit_le(0x0008, 0x1140, "SQ", "", true).substr(0, 8) + u32le(0xFFFFFFFF) +
                           item(static_cast<std::uint32_t>(item_body.size())) + item_body + sequence_end() +
                           explicit_le(0x0010, 0x0010, "PN", "A^A") + descending;
  const std::string data = part10(kExplicit, body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  const auto& elements = file->dataset.elements();
  // Three distinct top-level tags, (0008,0060), (0008,1140) and (0010,0010) with its duplicate
  // merged, plus the 240 group 0x0011 elements.
  ASSERT_EQ(elements.size(), 3u + 0xF0);
  for (std::size_t i = 1; i < elements.size(); ++i) EXPECT_LT(elements[i - 1].tag, elements[i].tag) << i;
  EXPECT_EQ(file->dataset.find({0x0010, 0x0010})->value.view(), "A^A");
  // Inside the item, "FIRST^ONE" comes last in the bytes and so wins, and (0008,0060) moves to the
  // front.
  const DataSet& nested = file->dataset.find({0x0008, 0x1140})->items.at(0);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested.elements()[0].tag, Tag(0x0008, 0x0060));
  EXPECT_EQ(nested.find({0x0010, 0x0010})->value.view(), "FIRST^ONE");
}

// Neither input has a preamble or DICM; the reader works out implicit or explicit VR from the
// bytes. The zero padding keeps each input past the 132 bytes the header read needs, as the first
// message case shows.
TEST(Reader, BareImplicitAndExplicitDataSets) {
  std::string implicit = implicit_le(0x0008, 0x0005, "ISO_IR 100") + implicit_le(0x0008, 0x0008, "A\\B ") +
                         implicit_le(0x0010, 0x0010, "DOE^JOHN") + std::string(120, '\0');
  auto file = from_reader_flexible(implicit);
  ASSERT_TRUE(file) << file.error();
  // Implicit VR little endian transfer syntax UID.
  EXPECT_EQ(file->meta.transfer_syntax, "1.2.840.10008.1.2");
  EXPECT_TRUE(file->dataset.find({0x0010, 0x0010}));

  std::string explicit_ = explicit_le(0x0008, 0x0005, "CS", "ISO_IR 100") +
                          explicit_le(0x0008, 0x0008, "CS", "A\\B ") + patient_name("DOE^JOHN") +
                          std::string(120, '\0');
  file = from_reader_flexible(explicit_);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->meta.transfer_syntax, "1.2.840.10008.1.2.1");
  EXPECT_TRUE(file->dataset.find({0x0010, 0x0010}));
}

// (0028,0106) may be US or SS in the dictionary; with no VR in implicit data the reader settles on
// SS.
TEST(Reader, ImplicitUsOrSsReadsAsSigned) {
  std::string data = implicit_le(0x0008, 0x0060, "CT") + implicit_le(0x0028, 0x0106, u16le(0xFFFB)) +
                     std::string(130, '\0');
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->dataset.find({0x0028, 0x0106})->vr, VR::SS);
}

// In order: one byte short of the 132-byte header, a PNG signature, implicit elements out of
// ascending order, an unregistered transfer syntax, and DICM followed by bytes that form no
// element.
TEST(Reader, MessagesOfTheReader) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::string not_dicom =
      "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";
  const Case cases[] = {
      {std::string(131, '\0'), "Failed to read file header: unexpected end of data: needed 132 bytes, got 131"},
      {"\x89PNG\r\n\x1A\n" + std::string(200, '\0'), not_dicom},
      {implicit_le(0x0010, 0x0010, "AB") + implicit_le(0x0008, 0x0005, "AB") + std::string(130, '\0'), not_dicom},
      {part10("1.2.3.4", patient_name("X")), "Unknown transfer syntax: 1.2.3.4"},
      {std::string(128, '\0') + "DICM" + std::string(8, '\x01'), "No elements found in dataset"},
  };
  for (const auto& c : cases) {
    auto file = from_reader_flexible(c.input);
    ASSERT_FALSE(file) << c.message;
    EXPECT_EQ(file.error(), c.message);
  }
}

// A headerless start counts only with two leading elements in ascending order, outside group 0 and
// the item group 0xFFFE, and with nothing before them. 348 is the NIfTI-1 header size field, and
// seven bytes are too few for one element.
TEST(RawProbe, ValidateRawDicomStart) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  const Case cases[] = {
      {implicit_le(0x0008, 0x0005, "AB") + implicit_le(0x0008, 0x0008, "AB"), true},
      {explicit_le(0x0008, 0x0005, "CS", "AB") + explicit_le(0x0008, 0x0008, "CS", "AB"), true},
      {implicit_le(0x0008, 0x0008, "AB") + implicit_le(0x0008, 0x0005, "AB"), false},  // descending
      {implicit_le(0x0000, 0x0005, "AB") + implicit_le(0x0008, 0x0008, "AB"), false},  // group 0
      {implicit_le(0x0008, 0x0005, "AB") + implicit_le(0xFFFE, 0xE000, "AB"), false},  // item group
      {implicit_le(0x0008, 0x0005, "AB"), false},                                      // one element
      {"GIF89a" + implicit_le(0x0008, 0x0005, "AB") + implicit_le(0x0008, 0x0008, "AB"), false},
      {u32le(348) + std::string(20, '\x01'), false},                                    // NIfTI-1
      {"1234567", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_raw_dicom_start(c.bytes), c.expected) << c.bytes;
}

// next is the offset just past the element: 8 header + 2 value bytes for explicit short form, 12 +
// 4 for the long form, and 8 + 4 for implicit.
TEST(RawProbe, ParseRawDicomTag) {
  auto t = parse_raw_dicom_tag(explicit_le(0x0010, 0x0010, "PN", "AB"), 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->next, 10u);
  t = parse_raw_dicom_tag(explicit_le(0x7FE0, 0x0010, "OB", "ABCD", true), 0);
  EXPECT_EQ(t->next, 16u);
  t = parse_raw_dicom_tag(implicit_le(0x0010, 0x0010, "ABCD"), 0);
  EXPECT_EQ(t->next, 12u);
  // Long-form VR cut short: read as implicit.
  t = parse_raw_dicom_tag(u16le(0x0009) + u16le(0x0010) + "OB" + u16le(0) , 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->next, 8u + (0x424F));
  EXPECT_FALSE(parse_raw_dicom_tag("1234567", 0));
}

// read copies at most the bytes left and advances pos_; seek sets pos_ as given; size is the whole
// buffer.
class MemorySource : public util::ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buffer, std::size_t n) override {
    n = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  Result<void> seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  Result<std::uint64_t> size() override { return data_.size(); }
  std::size_t pos_ = 0;

 private:
  std::string data_;
};

// A 100-byte source is too short, and DICM not followed by a meta group is not Part 10. Both
// positions checked are 0 after the probe returns.
TEST(RawProbe, IsDicomPart10) {
  MemorySource small(std::string(100, 'x'));
  EXPECT_EQ(is_dicom_part10(small), false);
  EXPECT_EQ(small.pos_, 0u);
  MemorySource part10_file(part10(kExplicit, patient_name("X")));
  EXPECT_EQ(is_dicom_part10(part10_file), true);
  EXPECT_EQ(part10_file.pos_, 0u);
  MemorySource no_meta(std::string(128, '\0') + "DICM" + patient_name("X"));
  EXPECT_EQ(is_dicom_part10(no_meta), false);
}

// The duplicate (0010,0010) is stored once, hence size tags.size()-1; the 40 tags of group 0008
// use steps of 0x101. Group 0x0029 keeps every element of that group, while neighbours of kept
// tags and the group after it stay out. An empty KeepSet contains nothing, the table's empty-slot
// tag included.
TEST(KeepSet, HoldsExactlyItsTagsAndGroups) {
  // Enough tags to fill more than one table size, the tag the table marks its
  // empty slots with, and a group.
  std::vector<Tag> tags = {Tag(0xFFFF, 0xFFFF), Tag(0x0000, 0x0000), Tag(0x0010, 0x0010), Tag(0x0010, 0x0010)};
  for (std::uint16_t e = 0; e < 40; ++e) tags.push_back(Tag(0x0008, static_cast<std::uint16_t>(e * 0x101)));
  const KeepSet keep(tags, {0x0029});
  EXPECT_EQ(keep.size(), tags.size() - 1);
  for (Tag tag : tags) EXPECT_TRUE(keep.contains(tag)) << to_string(tag);
  for (Tag tag : {Tag(0x0029, 0x1010), Tag(0x0029, 0xFFFF)}) EXPECT_TRUE(keep.contains(tag)) << to_string(tag);
  for (Tag tag : {Tag(0x0010, 0x0020), Tag(0x0008, 0x0102), Tag(0xFFFF, 0xFFFE), Tag(0x0028, 0x0010),
                  Tag(0x0000, 0x0001), Tag(0x002A, 0x0000)})
    EXPECT_FALSE(keep.contains(tag)) << to_string(tag);
  EXPECT_FALSE(KeepSet().contains(Tag(0xFFFF, 0xFFFF)));
  EXPECT_FALSE(KeepSet().contains(Tag(0x0010, 0x0010)));
}

}  // namespace
}  // namespace kiv::dicom
