// The whole-data-set passes around the field actions: private elements that
// no entry names go (at every depth), and with remove-undefined, top-level
// elements that no entry selects go. Each can record what it removed.
//
//   deid::RemovalRecord removed;
//   deid::remove_private_tags_inner(dataset, kept, "", &removed);
//   // removed[0] = {"ReferencedImageSequence.0.(0009,\"ACME 1.0\",11)", "value"}
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"

namespace kiv::deid {

// (path text, value text) of each removed element, in visiting order.
using RemovalRecord = std::vector<std::pair<std::string, std::string>>;

// Removes every private element of `dataset` and of the items of its
// sequences, except the elements `kept` names and their creator elements.
void remove_private_tags_inner(dicom::DataSet& dataset, const std::vector<dicom::PrivateTag>& kept,
                               std::string_view prefix, RemovalRecord* record);

// Removes every top-level element whose tag does not start one of `defined`;
// items of a kept sequence stay whole.
void remove_undefined_fields_inner(dicom::DataSet& dataset, const std::vector<dicom::FieldPath>& defined,
                                   RemovalRecord* record);

}  // namespace kiv::deid
