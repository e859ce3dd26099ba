// Cheap tests of what some bytes are: the start of a bare data set, or a
// Part 10 file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kiv/util/byte_source.hpp"
#include "kiv/util/result.hpp"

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

// Whether the source starts like a Part 10 file: a 128-byte preamble, "DICM"
// and a readable group 0002. The source is rewound to offset 0.
Result<bool> is_dicom_part10(util::ByteSource& source);

}  // namespace kiv::dicom
