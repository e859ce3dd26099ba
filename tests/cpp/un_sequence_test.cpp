/*
 * Checks that decode_un_sequences turns a UN element whose bytes parse as sequence items into an
 * SQ element holding those items. Nested UN sequences are decoded too, and any other UN element
 * keeps its VR and bytes unchanged. Inputs are assembled by hand in implicit VR little endian,
 * with items wrapping elements that can wrap further items.
 */
#include "kiv/dicom/un_sequence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv::dicom {
namespace {

// Implicit VR little endian: tag, 32-bit length, value.
std::string implicit(std::uint16_t group, std::uint16_t element, const std::string& value) {
  std::string out;
  // The first word puts the group in the low half and the element in the high half. Writing it low
  // byte first therefore emits the group and then the element, each little endian, so item()
  // starts with FE FF 00 E0.
  for (std::uint32_t v : {std::uint32_t(group) | std::uint32_t(element) << 16, std::uint32_t(value.size())})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out + value;
}

std::string item(const std::string& content) { return implicit(0xFFFE, 0xE000, content); }

Element un(Tag tag, const std::string& bytes) {
  Element e;
  e.tag = tag;
  e.vr = VR::UN;
  e.length = static_cast<std::uint32_t>(bytes.size());
  e.value = Bytes(bytes);  // owned: the test keeps nothing else alive
  return e;
}

constexpr Tag kReferencedRTPlanSequence{0x300C, 0x0002};
constexpr Tag kReferencedSOPInstanceUID{0x0008, 0x1155};

TEST(DecodeUnSequences, ASequenceStoredAsUnBecomesItsItemsAndNothingElseChanges) {
  const std::string uid = implicit(0x0008, 0x1155, std::string("1.2.3.4\0", 8));
  struct Case {
    const char* name;
    Tag tag;
    std::string bytes;
    std::size_t items;  // 0: left as it is
  };
  const Case cases[] = {
      {"two items", kReferencedRTPlanSequence, item(uid) + item(uid), 2},
      {"a nested UN sequence, decoded too", kReferencedRTPlanSequence,
       item(implicit(0x300C, 0x0002, item(uid))), 1},
      {"not items", kReferencedRTPlanSequence, uid, 0},
      {"an item running past the value", kReferencedRTPlanSequence, item(uid).substr(0, 12), 0},
      {"not listed as a sequence", Tag(0x0010, 0x0010), item(uid), 0},
      {"private", Tag(0x0009, 0x1002), item(uid), 0},
  };
  for (const Case& c : cases) {
    DataSet ds;
    ds.put(un(c.tag, c.bytes));
    decode_un_sequences(ds);
    const Element& e = *ds.find(c.tag);
    if (c.items == 0) {
      EXPECT_EQ(e.vr, VR::UN) << c.name;
      EXPECT_EQ(e.value.view(), c.bytes) << c.name;
      continue;
    }
    ASSERT_EQ(e.vr, VR::SQ) << c.name;
    ASSERT_EQ(e.items.size(), c.items) << c.name;
    // For the nested row, step into the inner SQ before looking for the UID.
    const DataSet* inner = &e.items[0];
    if (const Element* nested = inner->find(kReferencedRTPlanSequence)) {
      ASSERT_EQ(nested->vr, VR::SQ) << c.name;
      inner = &nested->items.at(0);
    }
    ASSERT_NE(inner->find(kReferencedSOPInstanceUID), nullptr) << c.name;
    EXPECT_EQ(inner->find(kReferencedSOPInstanceUID)->value.view(), std::string("1.2.3.4\0", 8)) << c.name;
  }
}

// Past the reader's depth limit the bytes are not a sequence it can read.
TEST(DecodeUnSequences, NestingPastTheDepthLimitStaysBytes) {
  std::string bytes = item(implicit(0x0008, 0x1155, "1.2"));
  // Wraps the item 5000 more times, each layer an element holding one item.
  for (int i = 0; i < 5000; ++i) bytes = item(implicit(0x300C, 0x0002, bytes));
  DataSet ds;
  ds.put(un(kReferencedRTPlanSequence, bytes));
  decode_un_sequences(ds);  // returns, without exhausting the stack
  EXPECT_EQ(ds.find(kReferencedRTPlanSequence)->vr, VR::UN);
  EXPECT_EQ(ds.find(kReferencedRTPlanSequence)->value.size(), bytes.size());
}

}  // namespace
}  // namespace kiv::dicom
