#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "kiv/dicom/private_dictionary.hpp"

namespace kiv::dicom {
namespace {

struct Case {
  std::uint16_t group;
  std::uint8_t element_byte;
  std::string_view creator;
  bool found;
  std::string_view name;
  VR vr;
};

constexpr Case kCases[] = {
    {0x0029, 0x10, "SIEMENS CSA HEADER", true, "CSA Image Header Info", VR::OB},
    {0x0029, 0x08, "SIEMENS CSA HEADER", true, "CSA Image Header Type", VR::CS},
    {0x0021, 0x00, "Tarnwick", true, "DICOM Send", VR::LO},
    {0x0019, 0x0A, "SIEMENS MR HEADER", true, "NumberOfImagesInMosaic", VR::US},
    {0x0009, 0x01, "GEMS_IDEN_01", true, "Full fidelity", VR::LO},
    {0x0031, 0x00, "AGFA PACS Archive Mirroring 1.0", true, "Unknown", VR::CS},
    {0x0009, 0x80, "SIEMENS MED", true, "", VR::ST},
    // First and last creators of the table, each at both ends of its range.
    {0x0029, 0x00, "1.2.840.113663.1", true, "Unknown", VR::US},
    {0x0029, 0x01, "1.2.840.113663.1", true, "Unknown", VR::US},
    {0x0029, 0x02, "1.2.840.113663.1", false, "", VR::UN},
    {0x0021, 0xAE, "syngoDynamics", true, "Unknown", VR::OB},
    {0x0021, 0xAF, "syngoDynamics", false, "", VR::UN},
    // A row written for block 0x10 itself beats the row for any block.
    {0x00E1, 0x21, "ELSCINT1", true, "DLP", VR::DS},
    // One VR per element: "US or SS" reads as SS, "OB or OW" as OB.
    {0x0027, 0xA3, "FDMS 1.0", true, "Raw Data", VR::SS},
    {0x7019, 0x80, "TOSHIBA_MEC_OT3", true, "Original image data on area of original LR mark", VR::OB},
    // Texts that need escaping in the generated source.
    {0x0025, 0x34, "FDMS 1.0", true, "tan \xCE\xB8", VR::SS},
    {0x0009, 0xE2, "GEMS_IDEN_01", true, "Image Type (ORIGINAL\\PROSPECTIVE ...)", VR::LT},
    {0x0019, 0x30, "GE ??? From Adantage Review CS", true, "CR EDR Mode", VR::LO},
    // The creator must match exactly.
    {0x0029, 0x10, "siemens csa header", false, "", VR::UN},
    {0x0029, 0x10, "SIEMENS CSA HEADER ", false, "", VR::UN},
    {0x0029, 0x10, "SIEMENS CSA", false, "", VR::UN},
    {0x0029, 0x10, "", false, "", VR::UN},
    {0x0029, 0x10, "NO SUCH CREATOR", false, "", VR::UN},
    {0x0021, 0x00, "tarnwick", false, "", VR::UN},
    // The group must match exactly: no masking, no neighbouring group.
    {0x0019, 0x10, "SIEMENS CSA HEADER", false, "", VR::UN},
    {0x0028, 0x10, "SIEMENS CSA HEADER", false, "", VR::UN},
    {0x1029, 0x10, "SIEMENS CSA HEADER", false, "", VR::UN},
    {0x0029, 0x11, "SIEMENS CSA HEADER", false, "", VR::UN},
    // Even groups are public; our source's rows for one are left out.
    {0x0032, 0x32, "FDMS 1.0", false, "", VR::UN},
    // Rows outside any block or for a whole range of groups are left out.
    {0x0009, 0x10, "GEMS_IDEN_01", false, "", VR::UN},
    {0x6001, 0x10, "PAPYRUS 3.0", false, "", VR::UN},
    {0x0041, 0x10, "PAPYRUS 3.0", true, "Pointer Sequence", VR::SQ},
};

TEST(PrivateDictionary, Lookup) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(fmt::format("({:04X},xx{:02X}) \"{}\"", c.group, c.element_byte, c.creator));
    const PrivateTagEntry* e = lookup_private_tag(c.group, c.element_byte, c.creator);
    const std::optional<VR> vr = get_private_tag_vr(c.group, c.element_byte, c.creator);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << e->name;
      EXPECT_FALSE(vr.has_value()) << vr_code(*vr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(vr_code(e->vr), vr_code(c.vr));
    EXPECT_EQ(e->tag, (std::uint32_t{c.group} << 16) | 0x1000u | c.element_byte);
    ASSERT_TRUE(vr.has_value());
    EXPECT_EQ(vr_code(*vr), vr_code(c.vr));
  }
}

TEST(PrivateDictionary, AnyBlockResolvesThroughBlockTen) {
  // (0029,1110) under a creator in block 0x11: only the element byte counts.
  constexpr std::uint16_t kElement = 0x1110;
  const auto byte = static_cast<std::uint8_t>(kElement & 0xFF);
  const PrivateTagEntry* e = lookup_private_tag(0x0029, byte, "SIEMENS CSA HEADER");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, 0x00291010u);
  EXPECT_EQ(e, lookup_private_tag(0x0029, 0x10, "SIEMENS CSA HEADER"));
}

}  // namespace
}  // namespace kiv::dicom
