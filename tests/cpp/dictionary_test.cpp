/*
 * Checks the DICOM data dictionary and the transfer syntax registry against tables of expected
 * entries. lookup_tag must prefer an exact entry over repeating-group, element-range and generic
 * ones, and must report the listed tag and mask of the entry it finds. lookup_keyword must match
 * keywords exactly. implicit_vr must pick one VR for entries that allow several.
 * lookup_transfer_syntax must report the flags of each known UID and reject any UID that does not
 * match exactly.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/transfer_syntax.hpp"

namespace kiv::dicom {
namespace {

// A mask of all ones, so the entry matches its own tag only.
constexpr std::uint32_t kExact = 0xFFFFFFFF;
// Even groups 5000-501E / 6000-601E.
constexpr std::uint32_t kCurveOverlay = 0xFFE1FFFF;

// One expected lookup_tag result. A case with an empty keyword expects no entry, and its other
// fields go unused.
struct TagCase {
  Tag tag;
  std::string_view keyword;  // empty: unknown tag
  std::string_view vr;
  std::string_view vm;
  bool retired;
  Tag listed;                // the entry's own tag
  // The cases fit a match of (tag & mask) == (listed & mask), with the group in the high 16 bits.
  // For example, 0x6002 & 0xFFE1 = 0x6000 matches OverlayData, while 0x6020 & 0xFFE1 = 0x6020 and
  // 0x6001 & 0xFFE1 = 0x6001 do not.
  std::uint32_t mask;
};

// Element ranges work the same way: 0x04F3 & 0xFF0F = 0x0403 gives CoefficientCodingPointers, and
// 0x1235 & 0x000F = 0x0005 gives ShiftTableTriplet. The creator mask 0x0001FF00 alone would also
// take (0009,000F), yet that tag is unknown while (0009,0010) and (0029,00FF) match, so elements
// below 0x10 are left out. (0002,0000) keeps its own entry over GenericGroupLength.
constexpr TagCase kTagCases[] = {
    // Exact entries.
    {{0x0010, 0x0010}, "PatientName", "PN", "1", false, {0x0010, 0x0010}, kExact},
    {{0x0002, 0x0000}, "FileMetaInformationGroupLength", "UL", "1", false, {0x0002, 0x0000}, kExact},
    {{0x0008, 0x0010}, "RecognitionCode", "SH", "1", true, {0x0008, 0x0010}, kExact},
    {{0x0028, 0x0106}, "SmallestImagePixelValue", "US or SS", "1", false, {0x0028, 0x0106}, kExact},
    {{0x0028, 0x1200}, "GrayLookupTableData", "US or SS or OW", "1-n", true, {0x0028, 0x1200}, kExact},
    {{0x0028, 0x3006}, "LUTData", "US or OW", "1-n", false, {0x0028, 0x3006}, kExact},
    {{0x7FE0, 0x0010}, "PixelData", "OB or OW", "1", false, {0x7FE0, 0x0010}, kExact},
    {{0xFFFE, 0xE000}, "Item", "", "1", false, {0xFFFE, 0xE000}, kExact},
    // An exact entry inside a repeating range wins over the range.
    {{0x0028, 0x0400}, "TransformLabel", "LO", "1", true, {0x0028, 0x0400}, kExact},
    // Repeating groups: even groups 6000-601E and 5000-501E only.
    {{0x6000, 0x3000}, "OverlayData", "OB or OW", "1", false, {0x6000, 0x3000}, kCurveOverlay},
    {{0x6002, 0x3000}, "OverlayData", "OB or OW", "1", false, {0x6000, 0x3000}, kCurveOverlay},
    {{0x601E, 0x0010}, "OverlayRows", "US", "1", false, {0x6000, 0x0010}, kCurveOverlay},
    {{0x6010, 0x0050}, "OverlayOrigin", "SS", "2", false, {0x6000, 0x0050}, kCurveOverlay},
    {{0x6020, 0x3000}, "", "", "", false, {}, 0},
    {{0x6001, 0x3000}, "", "", "", false, {}, 0},
    {{0x5010, 0x3000}, "CurveData", "OB or OW", "1", true, {0x5000, 0x3000}, kCurveOverlay},
    {{0x501E, 0x200C}, "AudioSampleData", "OB or OW", "1", true, {0x5000, 0x200C}, kCurveOverlay},
    {{0x5021, 0x0005}, "", "", "", false, {}, 0},
    {{0x7F02, 0x0010}, "VariablePixelData", "OB or OW", "1", true, {0x7F00, 0x0010}, 0xFF01FFFF},
    {{0x7FE0, 0x0011}, "VariableNextDataGroup", "US", "1", true, {0x7F00, 0x0011}, 0xFF01FFFF},  // beside PixelData
    {{0x7F03, 0x0010}, "PrivateCreator", "LO", "1", false, {0x0009, 0x0010}, 0x0001FF00},
    // Ranges in the element.
    {{0x0020, 0x3105}, "SourceImageIDs", "CS", "1-n", true, {0x0020, 0x3100}, 0xFFFFFF00},
    {{0x0028, 0x0410}, "RowsForNthOrderCoefficients", "US", "1", true, {0x0028, 0x0400}, 0xFFFFFF0F},
    {{0x0028, 0x04F3}, "CoefficientCodingPointers", "AT", "1-n", true, {0x0028, 0x0403}, 0xFFFFFF0F},
    {{0x1000, 0x1235}, "ShiftTableTriplet", "US", "3", true, {0x1000, 0x0005}, 0xFFFF000F},
    {{0x1010, 0xABCD}, "ZonalMap", "US", "1-n", true, {0x1010, 0x0000}, 0xFFFF0000},
    // Generic entries.
    {{0x0008, 0x0000}, "GenericGroupLength", "UL", "1", false, {0x0000, 0x0000}, 0x0000FFFF},
    {{0x6000, 0x0000}, "GenericGroupLength", "UL", "1", false, {0x0000, 0x0000}, 0x0000FFFF},
    {{0x0009, 0x0000}, "GenericGroupLength", "UL", "1", false, {0x0000, 0x0000}, 0x0000FFFF},
    {{0x0009, 0x0010}, "PrivateCreator", "LO", "1", false, {0x0009, 0x0010}, 0x0001FF00},
    {{0x6001, 0x0010}, "PrivateCreator", "LO", "1", false, {0x0009, 0x0010}, 0x0001FF00},
    {{0x0029, 0x00FF}, "PrivateCreator", "LO", "1", false, {0x0009, 0x0010}, 0x0001FF00},
    // Unknown.
    {{0x0009, 0x1000}, "", "", "", false, {}, 0},
    {{0x0009, 0x000F}, "", "", "", false, {}, 0},
    {{0x0009, 0x0100}, "", "", "", false, {}, 0},
    {{0x0008, 0x00FF}, "", "", "", false, {}, 0},
    {{0x0010, 0x0011}, "", "", "", false, {}, 0},
};

TEST(Dictionary, LookupTag) {
  for (const TagCase& c : kTagCases) {
    SCOPED_TRACE(to_string(c.tag));
    const DictionaryEntry* e = lookup_tag(c.tag);
    if (c.keyword.empty()) {
      // The message is built only when the check fails, so e->keyword is read only when e is not
      // null.
      EXPECT_EQ(e, nullptr) << e->keyword;
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->keyword, c.keyword);
    EXPECT_EQ(e->vr, c.vr);
    EXPECT_EQ(e->vm, c.vm);
    EXPECT_EQ(e->retired, c.retired);
    // The entry reports the tag it is listed under, not the tag that was looked up.
    EXPECT_EQ(e->tag, c.listed);
    EXPECT_EQ(e->mask, c.mask);
  }
}

struct KeywordCase {
  std::string_view keyword;
  bool found;
  Tag tag;
};

// Keyword lookup is case sensitive and whole-string: a prefix, a longer name, a leading space and
// the empty string all miss.
constexpr KeywordCase kKeywordCases[] = {
    {"PatientName", true, {0x0010, 0x0010}},
    {"PatientID", true, {0x0010, 0x0020}},
    {"CommandGroupLength", true, {0x0000, 0x0000}},  // first entry of the table
    {"SequenceDelimitationItem", true, {0xFFFE, 0xE0DD}},
    {"ZonalMap", true, {0x1010, 0x0000}},
    {"OverlayData", true, {0x6000, 0x3000}},
    {"CurveData", true, {0x5000, 0x3000}},
    {"SourceImageIDs", true, {0x0020, 0x3100}},
    {"GenericGroupLength", true, {0x0000, 0x0000}},
    {"PrivateCreator", true, {0x0009, 0x0010}},
    {"patientname", false, {}},
    {"PATIENTNAME", false, {}},
    {"PatientNam", false, {}},
    {"PatientNameX", false, {}},
    {" PatientName", false, {}},
    {"", false, {}},
    {"AAAA", false, {}},
    {"zzzz", false, {}},
};

TEST(Dictionary, LookupKeyword) {
  for (const KeywordCase& c : kKeywordCases) {
    SCOPED_TRACE(c.keyword);
    const DictionaryEntry* e = lookup_keyword(c.keyword);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << e->keyword;
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->keyword, c.keyword);
    EXPECT_EQ(e->tag, c.tag);
  }
}

TEST(Dictionary, KeywordAndTagAgreeOnExactAndRangeEntries) {
  // The same entry both ways, not merely an equal one.
  for (std::string_view kw : {"PatientName", "PixelData", "OverlayData", "OverlayRows",
                              "CurveData", "SourceImageIDs", "EscapeTriplet", "Item"}) {
    SCOPED_TRACE(kw);
    const DictionaryEntry* e = lookup_keyword(kw);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(lookup_tag(e->tag), e);
  }
}

// An entry with no keyword is still found by tag and returns an empty keyword, while lookup of the
// empty keyword finds nothing.
TEST(Dictionary, RetiredEntriesWithoutKeywordKeepTheirTag) {
  const DictionaryEntry* e = lookup_tag({0x0018, 0x0061});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->keyword, "");
  EXPECT_TRUE(e->retired);
  EXPECT_EQ(e->vr, "DS");
}

struct ImplicitVrCase {
  Tag tag;
  VR vr;
};

// Where several VRs are allowed, the cases fix the choice: "US or SS" gives SS and "OB or OW"
// gives OW, while "US or OW" and "US or SS or OW" give US. Tags the dictionary lacks, and items,
// give UN.
constexpr ImplicitVrCase kImplicitVrCases[] = {
    {{0x0028, 0x0106}, VR::SS},  // US or SS
    {{0x0028, 0x3002}, VR::SS},  // LUT Descriptor, US or SS
    {{0x7FE0, 0x0010}, VR::OW},  // OB or OW
    {{0x6002, 0x3000}, VR::OW},  // OverlayData through its range
    {{0x0028, 0x3006}, VR::US},  // US or OW: the first
    {{0x0028, 0x1200}, VR::US},  // US or SS or OW: the first
    {{0x0010, 0x0010}, VR::PN},
    {{0x0008, 0x1140}, VR::SQ},
    {{0x0008, 0x0000}, VR::UL},
    {{0x0009, 0x0010}, VR::LO},
    {{0x0072, 0x006D}, VR::UN},  // an entry whose VR is UN
    {{0x0009, 0x1000}, VR::UN},
    {{0xFFFE, 0xE000}, VR::UN},  // items have no VR
};

TEST(Dictionary, ImplicitVr) {
  for (const ImplicitVrCase& c : kImplicitVrCases) {
    SCOPED_TRACE(to_string(c.tag));
    EXPECT_EQ(vr_code(implicit_vr(c.tag)), vr_code(c.vr));
  }
}

struct TransferSyntaxCase {
  std::string_view uid;
  std::string_view name;
  bool explicit_vr;
  bool big_endian;
  bool deflated;
  bool encapsulated;
};

// encapsulated is false for the deflated and JPIP Referenced syntaxes even though they are
// explicit VR. Papyrus 3 is the one implicit VR syntax besides the default.
constexpr TransferSyntaxCase kSyntaxCases[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", false, false, false, false},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", true, false, false, false},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", true, true, false, false},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", true, false, true, false},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian", true, false,
     false, true},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", true, false, false, true},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", true, false, false,
     true},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", true, false, false,
     true},
    {"1.2.840.10008.1.2.4.100.1", "Fragmentable MPEG2 Main Profile / Main Level", true, false,
     false, true},
    {"1.2.840.10008.1.2.5", "RLE Lossless", true, false, false, true},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced", true, false, false, false},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate", true, false, true, false},
    {"1.2.840.10008.1.2.4.205", "JPIP HTJ2K Referenced Deflate", true, false, true, false},
    {"1.2.840.10008.1.20", "Papyrus 3 Implicit VR Little Endian", false, false, false, false},
};

TEST(TransferSyntax, Lookup) {
  for (const TransferSyntaxCase& c : kSyntaxCases) {
    SCOPED_TRACE(c.uid);
    const TransferSyntax* ts = lookup_transfer_syntax(c.uid);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->uid, c.uid);
    EXPECT_EQ(ts->name, c.name);
    EXPECT_EQ(ts->explicit_vr, c.explicit_vr);
    EXPECT_EQ(ts->big_endian, c.big_endian);
    EXPECT_EQ(ts->deflated, c.deflated);
    EXPECT_EQ(ts->encapsulated, c.encapsulated);
  }
}

TEST(TransferSyntax, UnknownUids) {
  // Exact match only: callers strip the padding of a UI value first.
  for (std::string_view uid :
       {std::string_view(""), std::string_view("1.2.840.10008.1.2.3"),
        std::string_view("1.2.840.10008.1"), std::string_view("1.2.840.10008.1.2 "),
        std::string_view("1.2.840.10008.1.2.1\0", 20), std::string_view("1.2.840.10008.5.1.4.1.1.2"),
        std::string_view("9")}) {
    EXPECT_EQ(lookup_transfer_syntax(uid), nullptr) << '"' << uid << '"';
  }
}

// Compares addresses, so the default syntaxes must be the registry's own objects rather than
// copies.
TEST(TransferSyntax, DefaultSyntaxesAreTheRegistryEntries) {
  EXPECT_EQ(&implicit_vr_little_endian(), lookup_transfer_syntax(uids::ImplicitVRLittleEndian));
  EXPECT_EQ(&explicit_vr_little_endian(), lookup_transfer_syntax(uids::ExplicitVRLittleEndian));
  EXPECT_FALSE(implicit_vr_little_endian().explicit_vr);
  EXPECT_TRUE(explicit_vr_little_endian().explicit_vr);
  EXPECT_EQ(explicit_vr_little_endian().name, "Explicit VR Little Endian");
}

}  // namespace
}  // namespace kiv::dicom
