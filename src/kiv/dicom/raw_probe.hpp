// Cheap tests of what some bytes are: the start of a bare data set, told
// apart from other kinds of file by its first two element headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::dicom {

struct RawTag {
  std::uint16_t group = 0;
  std::uint16_t element = 0;
  std::size_t next = 0;  // offset of the following element
};

// Reads one element header at `offset` guessing its encoding (explicit VR
// when the two bytes after the tag name a VR, implicit otherwise). nullopt
// when fewer than 8 bytes remain.
std::optional<RawTag> parse_raw_dicom_tag(std::string_view bytes, std::size_t offset);

// True when the bytes look like the start of a bare data set: not a known
// file signature, and two plausible elements in increasing tag order.
bool validate_raw_dicom_start(std::string_view bytes);

}  // namespace kiv::dicom
