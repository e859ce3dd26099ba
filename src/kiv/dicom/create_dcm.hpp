// Building a small, complete Part 10 file from tag names and plain values.
//
//   dicom::CreateMapping m;
//   m.emplace_back("PatientName", dicom::CreateDicomValue{dicom::PrimitiveValue{std::vector<std::string>{"DOE^JOHN"}}});
//   auto bytes = dicom::create_dcm_as_bytes(m);   // Result<std::string>
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/value_encoder.hpp"
#include "kiv/dicom/vr.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

struct CreateField;
// Tag name → value; names are keywords or ggggeeee / gggg,eeee / (gggg,eeee).
using CreateMapping = std::vector<CreateField>;

// A value stored under a VR of the caller's choosing.
struct TypedValue {
  PrimitiveValue value;
  VR vr;
};

// A primitive value under the dictionary's VR, a value with its own VR, or
// the items of a sequence.
struct CreateDicomValue {
  std::variant<PrimitiveValue, TypedValue, std::vector<CreateMapping>> value;
};

// A name and its value. Not a std::pair: a pair holding the type that holds
// it is one clang cannot complete.
struct CreateField {
  std::string first;
  CreateDicomValue second;
};

// The meta values of a created file whose values name no SOP class or
// instance (SOPClassUID, SOPInstanceUID take their place when given).
FileMeta created_file_meta();

// Fills `dataset` from `mapping`; "Invalid tag: {}" for a name that is
// neither tag text nor a keyword.
Result<void> insert_tags(DataSet& dataset, const CreateMapping& mapping);

Result<std::string> create_dcm_as_bytes(const CreateMapping& mapping);

}  // namespace kiv::dicom
