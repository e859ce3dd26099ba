// Encoding of plain values into the bytes of an element of a given VR: the
// path every changed or created value takes before the writer sees it.
//
//   auto bytes = dicom::encode_value(dicom::PrimitiveValue{std::vector<double>{1.5}}, VR::DS, false);
//   // "1.5 " (text padded to even length)
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/vr.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// One or several values of one kind. An empty text list is the empty value.
using PrimitiveValue =
    std::variant<std::vector<std::int64_t>, std::vector<double>, std::vector<std::string>>;

// Bytes of `value` under `vr`, in the given byte order: text VRs join the
// values with "\" (numbers as decimal text) and pad to even length (UI with
// NUL, others with a space); binary VRs write each number in the VR's width.
Result<Bytes> encode_value(const PrimitiveValue& value, VR vr, bool big_endian);

}  // namespace kiv::dicom
