// Tag: one DICOM attribute identifier (group, element), and the named
// constants for the tags the core itself needs.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace kiv::dicom {

struct Tag {
  std::uint16_t group = 0;
  std::uint16_t element = 0;

  constexpr Tag() = default;
  constexpr Tag(std::uint16_t g, std::uint16_t e) : group(g), element(e) {}
  static constexpr Tag from_u32(std::uint32_t v) {
    return Tag(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF));
  }

  constexpr std::uint32_t value() const { return (std::uint32_t{group} << 16) | element; }
  constexpr bool is_private() const { return (group & 1) != 0; }
  // (gggg,0010)..(gggg,00FF) of an odd group names a private block.
  constexpr bool is_private_creator() const {
    return is_private() && element >= 0x0010 && element <= 0x00FF;
  }
  constexpr bool is_group_length() const { return element == 0; }

  friend constexpr auto operator<=>(const Tag&, const Tag&) = default;
};

// "(GGGG,EEEE)" with upper-case hexadecimal digits.
std::string to_string(Tag tag);

namespace tags {
inline constexpr Tag FileMetaInformationGroupLength{0x0002, 0x0000};
inline constexpr Tag MediaStorageSOPClassUID{0x0002, 0x0002};
inline constexpr Tag MediaStorageSOPInstanceUID{0x0002, 0x0003};
inline constexpr Tag TransferSyntaxUID{0x0002, 0x0010};
inline constexpr Tag ImplementationClassUID{0x0002, 0x0012};
inline constexpr Tag ImplementationVersionName{0x0002, 0x0013};
inline constexpr Tag SpecificCharacterSet{0x0008, 0x0005};
inline constexpr Tag PixelData{0x7FE0, 0x0010};
inline constexpr Tag Item{0xFFFE, 0xE000};
inline constexpr Tag ItemDelimitationItem{0xFFFE, 0xE00D};
inline constexpr Tag SequenceDelimitationItem{0xFFFE, 0xE0DD};
}  // namespace tags

}  // namespace kiv::dicom
