// Conversion between the core's values and Python objects. Nothing here
// decides anything: it only converts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "kiv/header/dicom_value.hpp"
#include "kiv/header/parse_header.hpp"
#include "kiv/header/parse_header_full.hpp"

namespace kiv::py {

namespace nb = nanobind;

// DicomValue → int, float, str, list or None; Unsupported gives its text.
nb::object to_python(const header::DicomValue& value);
nb::dict to_python(const header::HeaderMap& header);
// Rows as dicts with keys path, keyword, tag, depth, is_sq, value in that order.
nb::list to_python(const std::vector<header::DicomHeaderRow>& rows);

// A Python object as a DicomValue; never fails (Unsupported "Unsupported
// type: {repr}" for anything outside the rules). Python errors raised while
// probing the object are cleared.
header::DicomValue from_python(nb::handle object);

// A header argument: a dict (subclasses too) whose keys are all str.
std::vector<std::pair<std::string, header::DicomValue>> header_arg(nb::handle arg, const char* function,
                                                                   const char* name);

// A tag-list argument: None or a sequence of str. A single str is refused
// so that it is never taken as a list of characters.
std::vector<std::string> tag_list_arg(nb::handle arg, const char* function, const char* name);

// Raises `exception` with fmt-style `template_` filled with `message`.
[[noreturn]] void raise(PyObject* exception, std::string_view template_, const std::string& message);

}  // namespace kiv::py
