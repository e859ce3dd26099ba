#include "convert.hpp"

#include <fmt/format.h>

namespace kiv::py {
namespace {

nb::object str_object(const std::string& s) {
  return nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

template <class T, class Make>
nb::object list_object(const std::vector<T>& items, Make make) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list.is_valid()) throw nb::python_error();
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = make(items[i]);
    if (!item) throw nb::python_error();
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

}  // namespace

nb::object to_python(const header::DicomValue& value) {
  using header::DicomValue;
  struct Visitor {
    nb::object operator()(std::int64_t v) const { return nb::steal(PyLong_FromLongLong(v)); }
    nb::object operator()(double v) const { return nb::steal(PyFloat_FromDouble(v)); }
    nb::object operator()(const std::string& v) const { return str_object(v); }
    nb::object operator()(const std::vector<std::string>& v) const {
      return list_object(v, [](const std::string& s) {
        return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
      });
    }
    nb::object operator()(const std::vector<std::int64_t>& v) const {
      return list_object(v, [](std::int64_t i) { return PyLong_FromLongLong(i); });
    }
    nb::object operator()(const std::vector<double>& v) const {
      return list_object(v, [](double d) { return PyFloat_FromDouble(d); });
    }
    nb::object operator()(header::Null) const { return nb::none(); }
    nb::object operator()(const header::Unsupported& u) const { return str_object(u.reason); }
  };
  nb::object out = std::visit(Visitor{}, value.storage());
  if (!out.is_valid()) throw nb::python_error();
  return out;
}

nb::dict to_python(const header::HeaderMap& header) {
  nb::dict out;
  for (const auto& [key, value] : header) {
    nb::object k = str_object(key);
    if (!k.is_valid()) throw nb::python_error();
    if (PyDict_SetItem(out.ptr(), k.ptr(), to_python(value).ptr()) != 0) throw nb::python_error();
  }
  return out;
}

std::vector<std::string> tag_list_arg(nb::handle arg, const char* function, const char* name) {
  std::vector<std::string> out;
  if (arg.is_none()) return out;
  if (PyUnicode_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of str, not a single "
                                     "str (a string cannot be taken as a list)", function, name).c_str());
  if (!PySequence_Check(arg.ptr()) || PyBytes_Check(arg.ptr()) || PyByteArray_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of str, not {}", function,
                                     name, Py_TYPE(arg.ptr())->tp_name).c_str());
  nb::object seq = nb::steal(PySequence_Fast(arg.ptr(), "expected a sequence"));
  if (!seq.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    if (!PyUnicode_Check(item))
      throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of str; item {} is {}",
                                       function, name, i, Py_TYPE(item)->tp_name).c_str());
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (!utf8) throw nb::python_error();
    out.emplace_back(utf8, static_cast<std::size_t>(size));
  }
  return out;
}

void raise(PyObject* exception, std::string_view template_, const std::string& message) {
  PyErr_SetString(exception, fmt::format(fmt::runtime(template_), message).c_str());
  throw nb::python_error();
}

}  // namespace kiv::py
