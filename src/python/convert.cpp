#include "convert.hpp"

#include <optional>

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

nb::list to_python(const std::vector<header::DicomHeaderRow>& rows) {
  // Keys made once per call and shared by every row; the C API directly,
  // since a walk returns thousands of rows.
  const nb::str path("path"), keyword("keyword"), tag("tag"), depth("depth"), is_sq("is_sq"), value("value");
  nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!out.is_valid()) throw nb::python_error();
  auto set = [](PyObject* row, const nb::str& key, PyObject* item) {
    if (!item) throw nb::python_error();
    const int rc = PyDict_SetItem(row, key.ptr(), item);
    Py_DECREF(item);
    if (rc != 0) throw nb::python_error();
  };
  auto text = [](const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const header::DicomHeaderRow& r = rows[i];
    PyObject* row = PyDict_New();
    if (!row) throw nb::python_error();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), row);
    set(row, path, text(r.path));
    set(row, keyword, text(r.keyword));
    set(row, tag, text(r.tag));
    set(row, depth, PyLong_FromUnsignedLong(r.depth));
    set(row, is_sq, PyBool_FromLong(r.is_sq));
    set(row, value, text(r.value));
  }
  return out;
}

namespace {

std::string utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (!utf8) {
    // Lone surrogates cannot be UTF-8; keep what can be said.
    PyErr_Clear();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(str, "utf-8", "replace"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

// The integer protocol, limited to signed 64 bits (bool included).
std::optional<std::int64_t> as_int(PyObject* o) {
  if (!PyLong_Check(o) && !PyIndex_Check(o)) return std::nullopt;
  nb::object index = nb::steal(PyNumber_Index(o));
  if (!index.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

// The float protocol: floats, ints too large for 64 bits, __float__.
std::optional<double> as_float(PyObject* o) {
  if (PyUnicode_Check(o) || PyBytes_Check(o)) return std::nullopt;
  if (!PyFloat_Check(o) && !PyLong_Check(o) && !(Py_TYPE(o)->tp_as_number && Py_TYPE(o)->tp_as_number->nb_float))
    return std::nullopt;
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

header::DicomValue unsupported(PyObject* o) {
  nb::object text = nb::steal(PyObject_Repr(o));
  if (!text.is_valid()) {
    PyErr_Clear();
    return header::DicomValue::unsupported(fmt::format("Unsupported type: <{}>", Py_TYPE(o)->tp_name));
  }
  return header::DicomValue::unsupported(fmt::format("Unsupported type: {}", utf8_of(text.ptr())));
}

header::DicomValue sequence_value(PyObject* o) {
  nb::object seq = nb::steal(PySequence_Fast(o, "not a sequence"));
  if (!seq.is_valid()) {
    PyErr_Clear();
    return unsupported(o);
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  bool all_str = true;
  for (Py_ssize_t i = 0; i < n && all_str; ++i) all_str = PyUnicode_Check(items[i]);
  if (all_str) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(utf8_of(items[i]));
    return header::DicomValue::str_list(std::move(out));
  }
  std::vector<std::int64_t> ints;
  ints.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto v = as_int(items[i]);
    if (!v) break;
    ints.push_back(*v);
  }
  if (ints.size() == static_cast<std::size_t>(n)) return header::DicomValue::int_list(std::move(ints));
  std::vector<double> floats;
  floats.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto v = as_float(items[i]);
    if (!v) return unsupported(o);
    floats.push_back(*v);
  }
  return header::DicomValue::float_list(std::move(floats));
}

}  // namespace

header::DicomValue from_python(nb::handle object) {
  PyObject* o = object.ptr();
  if (o == Py_None) return header::DicomValue::null();
  if (auto v = as_int(o)) return header::DicomValue::integer(*v);
  if (auto v = as_float(o)) return header::DicomValue::floating(*v);
  if (PyUnicode_Check(o)) return header::DicomValue::str(utf8_of(o));
  if (PySequence_Check(o)) return sequence_value(o);
  return unsupported(o);
}

std::vector<std::pair<std::string, header::DicomValue>> header_arg(nb::handle arg, const char* function,
                                                                   const char* name) {
  if (!PyDict_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument '{}' must be a dict, not {}", function, name,
                                     Py_TYPE(arg.ptr())->tp_name).c_str());
  std::vector<std::pair<std::string, header::DicomValue>> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(arg.ptr())));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(arg.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key))
      throw nb::type_error(fmt::format("{}(): argument '{}' must have str keys, not {}", function, name,
                                       Py_TYPE(key)->tp_name).c_str());
    out.emplace_back(utf8_of(key), from_python(value));
  }
  return out;
}

nb::object sequence_arg(nb::handle arg, const char* function, const char* name, const char* items) {
  if (arg.is_none()) return nb::object();
  if (PyUnicode_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of {}, not a single "
                                     "str (a string cannot be taken as a list)", function, name, items).c_str());
  if (!PySequence_Check(arg.ptr()) || PyBytes_Check(arg.ptr()) || PyByteArray_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of {}, not {}", function,
                                     name, items, Py_TYPE(arg.ptr())->tp_name).c_str());
  nb::object seq = nb::steal(PySequence_Fast(arg.ptr(), "expected a sequence"));
  if (!seq.is_valid()) throw nb::python_error();
  return seq;
}

std::vector<std::string> tag_list_arg(nb::handle arg, const char* function, const char* name) {
  return list_arg(arg, function, name, "str", [&](PyObject* item, Py_ssize_t i) {
    if (!PyUnicode_Check(item))
      throw nb::type_error(fmt::format("{}(): argument '{}' must be a sequence of str; item {} is {}",
                                       function, name, i, Py_TYPE(item)->tp_name).c_str());
    return utf8_of(item);
  });
}

void raise(PyObject* exception, std::string_view template_, const std::string& message) {
  PyErr_SetString(exception, fmt::format(fmt::runtime(template_), message).c_str());
  throw nb::python_error();
}

}  // namespace kiv::py
