// Listing the field paths present in a data set, as texts that the field
// path grammar reads back: hex paths ("00081140.0.00081155"), keyword paths
// ("ReferencedImageSequence.0.ReferencedSOPInstanceUID"), and private
// elements found inside sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/dataset.hpp"

namespace kiv::dicom {

// Every element in tag order as eight lower-case hex digits; a sequence is
// followed by the paths inside its items, item by item.
std::vector<std::string> get_dicom_data_elements_hex_path(const DataSet& dataset);

// Elements with a standard keyword, ordered by keyword at each level;
// sequences are followed by "Keyword.i.nested" for their items.
std::vector<std::string> get_dicom_data_elements_keyword_path(const DataSet& dataset);

// The keyword paths followed by the hex paths.
std::vector<std::string> get_all_field_paths(const DataSet& dataset);

// Paths ("SSSSSSSS.i.TTTTTTTT", upper-case hex, nested as deep as found) of
// the element (group, xx element_byte) of `creator`'s block inside the items
// of every sequence. Top-level private elements are not listed.
std::vector<std::string> get_private_tag_in_sequences(const DataSet& dataset,
                                                      std::uint16_t group,
                                                      std::uint8_t element_byte,
                                                      std::string_view creator);

}  // namespace kiv::dicom
