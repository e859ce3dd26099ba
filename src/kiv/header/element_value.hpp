// The rules that turn one element of a data set into a DicomValue.
#pragma once

#include <string>
#include <vector>

#include "kiv/dicom/charset.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/header/dicom_value.hpp"
#include "kiv/util/result.hpp"

namespace kiv::header {

// The character set a data set declares in (0008,0005), or the default.
dicom::CharacterSet charset_of(const dicom::DataSet& dataset);

// The element's values as texts: text VRs split at "\" (trailing padding
// removed), numbers in decimal one text per value (a binary OB value gives one
// text per byte), AT as "(GGGG,EEEE)". Fails on sequences, encapsulated pixel
// data and binary values whose length is not a multiple of the value size.
Result<std::vector<std::string>> element_texts(const dicom::Element& element,
                                               const dicom::CharacterSet& charset,
                                               bool big_endian);

// DicomValue of an element; conversion problems become Unsupported values.
DicomValue element_value(const dicom::Element& element, const dicom::CharacterSet& charset,
                         bool big_endian);

// The text form of element_value(...), written straight into one string for
// bulk binary values (a pixel data element is thousands of numbers).
std::string element_text(const dicom::Element& element, const dicom::CharacterSet& charset,
                         bool big_endian);
// The same text appended to `out`, whose room a caller can reuse element
// after element.
void append_element_text(std::string& out, const dicom::Element& element, const dicom::CharacterSet& charset,
                         bool big_endian);

// Value of the top-level element `tag`; "Missing element: {}" when absent.
Result<DicomValue> get_dcm_value(const dicom::DataSet& dataset, dicom::Tag tag);

}  // namespace kiv::header
