#include "errors.hpp"

#include <fmt/format.h>

#include "convert.hpp"

namespace kiv::py {

void raise(PyObject* type, std::string_view message) {
  nb::str text = to_str(message);
  PyErr_SetObject(type, text.ptr());
  throw nb::python_error();
}

void raise(PyObject* type, std::string_view template_, std::string_view message) {
  raise(type, fmt::format(fmt::runtime(template_), message));
}

void argument_error(std::string_view function, std::string_view name, std::string_view what) {
  raise(PyExc_TypeError, fmt::format("{}(): argument '{}' {}", function, name, what));
}

}  // namespace kiv::py
