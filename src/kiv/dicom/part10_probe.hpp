// Whether a file on disk is a Part 10 file, read from its first bytes only.
//
//   auto file = util::ReadOnlyFile::open(path);
//   Result<bool> part10 = dicom::is_dicom_part10(*file);
#pragma once

#include "kiv/util/byte_source.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// Whether the source starts like a Part 10 file: a 128-byte preamble, "DICM"
// and a readable group 0002. The source is rewound to offset 0.
Result<bool> is_dicom_part10(util::ByteSource& source);

}  // namespace kiv::dicom
