// The rules that turn one element of a data set into a DicomValue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

// The same value before anything is copied out of it, for a caller that
// turns it into something else at once (the Python module makes objects):
// texts are views into the element's bytes or into a ValueRoom. The
// alternatives are DicomValue's, in its order.
struct UnsupportedView {
  std::string_view reason;
};
using ValueView = std::variant<std::int64_t, double, std::string_view, std::span<const std::string_view>,
                               std::span<const std::int64_t>, std::span<const double>, Null, UnsupportedView>;

// What a ValueView points into besides the element: reused element after
// element, it stops allocating once it has room for the largest value.
struct ValueRoom {
  std::string text;                  // a value's text when decoding changed its bytes
  std::vector<std::string> numbers;  // texts of binary numbers
  std::vector<std::string_view> texts;
  std::vector<std::int64_t> ints;
  std::vector<double> floats;
};

// element_value as a view, valid while the element's bytes live and `room`
// is not used again.
ValueView element_value_view(const dicom::Element& element, const dicom::CharacterSet& charset,
                             bool big_endian, ValueRoom& room);
DicomValue to_dicom_value(const ValueView& value);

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
