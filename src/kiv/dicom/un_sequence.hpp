// Sequences stored as UN with a defined length: a file converted by a tool
// that did not know the element's VR carries its items as bytes, encoded in
// implicit VR little endian whatever the file's syntax. The reader keeps
// them as bytes; whoever must reach the elements inside (de-identification)
// decodes them here.
//
//   dicom::decode_un_sequences(file.dataset);   // (300C,0002) UN -> SQ with its items
#pragma once

#include "kiv/dicom/dataset.hpp"

namespace kiv::dicom {

// Turns each UN element whose tag the dictionary lists as SQ, at any depth,
// into that sequence when its bytes are a well-formed run of items, which
// borrow from those bytes; any other value stays as it is. Nesting stops at
// the reader's depth limit.
void decode_un_sequences(DataSet& dataset);

}  // namespace kiv::dicom
