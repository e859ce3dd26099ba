// The element a field action works on: its last path step (a public tag or a
// private tag named by its creator) turned into a concrete tag and VR, the
// value read from it, and a new value put back in its place.
//
//   auto found = KIV_TRY(deid::read_target(item, target));   // nullopt: nothing to do
//   KIV_CHECK(deid::put_value(item, found->tag, found->vr, new_value));
#pragma once

#include <optional>
#include <string>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/dicom/value_encoder.hpp"
#include "kiv/header/dicom_value.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

using FieldTarget = dicom::NestedItem;

// "(0010,0010)", or "(0019,xx0C) "ACME"" for a private tag.
std::string target_text(const FieldTarget& target);

// A public tag as is; a private tag through its creator's block, nullopt when
// the creator or the element is absent. "Nested item must be a tag" for an
// index or "*".
Result<std::optional<dicom::Tag>> resolve_tag(const dicom::DataSet& dataset, const FieldTarget& target);

// The dictionary's VR (a choice of VRs taken as US or OW; UN when the tag is
// unknown), or the private dictionary's: "Could not resolve VR for private
// tag" when it has no entry. "Item must be a tag" for an index or "*".
Result<dicom::VR> resolve_vr(const FieldTarget& target);

struct TargetValue {
  dicom::Tag tag;
  dicom::VR vr;
  header::DicomValue value;
};

// What hash, hashuid, jitter and the date actions start from: nullopt when
// the target resolves to nothing, the element is absent or its value empty.
Result<std::optional<TargetValue>> read_target(const dicom::DataSet& dataset, const FieldTarget& target);

// Puts (inserts or replaces) element `tag` with `value` encoded under `vr`
// in the data set's byte order. The empty value of a sequence is a sequence
// without items; texts under a binary VR other than AT keep their bytes.
Result<void> put_value(dicom::DataSet& dataset, dicom::Tag tag, dicom::VR vr,
                       const dicom::PrimitiveValue& value);

}  // namespace kiv::deid
