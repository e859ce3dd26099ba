// Conversion between the core's values and Python objects. Nothing here
// decides anything: it only converts.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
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

// A list argument as a fast sequence (PySequence_Fast), or no object for
// None. A single str is refused so that it is never taken as a list of
// characters, and so are bytes and non-sequences; `items` names what the
// list must hold in those messages.
nb::object sequence_arg(nb::handle arg, const char* function, const char* name, const char* items);

// The items of a list argument, each through `read(item, index)`, which
// raises for an item it refuses.
template <class Read>
auto list_arg(nb::handle arg, const char* function, const char* name, const char* items, Read read) {
  std::vector<std::invoke_result_t<Read&, PyObject*, Py_ssize_t>> out;
  nb::object seq = sequence_arg(arg, function, name, items);
  if (!seq.is_valid()) return out;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(read(PySequence_Fast_GET_ITEM(seq.ptr(), i), i));
  return out;
}

// A tag-list argument: None or a sequence of str. A single str is refused
// so that it is never taken as a list of characters.
std::vector<std::string> tag_list_arg(nb::handle arg, const char* function, const char* name);

// Raises `exception` with fmt-style `template_` filled with `message`.
[[noreturn]] void raise(PyObject* exception, std::string_view template_, const std::string& message);

}  // namespace kiv::py
