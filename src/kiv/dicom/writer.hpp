// The Part 10 writer: 128 zero bytes, "DICM", the meta group with a correct
// group length, then the data set in the transfer syntax the meta names.
// Elements go out in tag order; values that were read and not changed are
// written byte for byte as read, except that
//   - odd-length values get one byte of padding (space for text, NUL for UI
//     and binary values),
//   - binary values are swapped when the data set's byte order is not the
//     output's,
//   - group lengths are recomputed, sequences and items take undefined
//     lengths, and a value too long for its VR's 16-bit length goes out as UN,
//   - group 0002 elements of the data set are left to the meta group.
//
//   auto file = dicom::from_reader_flexible(input);
//   auto out = dicom::write_part10(file->meta, file->dataset);   // Result<std::string>
#pragma once

#include <string>
#include <string_view>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/transfer_syntax.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// Written when the meta table names no implementation of its own.
inline constexpr std::string_view kImplementationClassUID = "1.2.3.4.5.6.7.8.9.10";
inline constexpr std::string_view kImplementationVersionName = "KIV_FILE_RS";

// The meta group (0002,0000)..(0002,0013), group length first; the SOP
// class and instance are written even when empty.
std::string write_meta_group(const FileMeta& meta);

// The data set alone, encoded in `ts` (deflated for a deflated syntax).
Result<std::string> write_dataset(const DataSet& dataset, const TransferSyntax& ts);

// A whole Part 10 file; fails on a transfer syntax the registry does not know.
Result<std::string> write_part10(const FileMeta& meta, const DataSet& dataset);

}  // namespace kiv::dicom
