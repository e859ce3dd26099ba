/*
 * Each helper sets a Python error and throws nb::python_error, so no caller continues past a
 * failed check, and nanobind rethrows the exception into Python.
 */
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

void raise_os_error(int code, std::string_view message, nb::handle filename) {
  // A code of 0 takes the plain raise, which never returns, so the three-item form is built only
  // for nonzero codes.
  if (code == 0) raise(PyExc_OSError, message);
  nb::object args = nb::make_tuple(code, to_str(message), filename);
  PyErr_SetObject(PyExc_OSError, args.ptr());
  throw nb::python_error();
}

void argument_error(std::string_view function, std::string_view name, std::string_view what) {
  raise(PyExc_TypeError, fmt::format("{}(): argument '{}' {}", function, name, what));
}

}  // namespace kiv::py
