#include "convert.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors.hpp"

namespace kiv::py {
namespace {

// A new reference from the C API as an owned object; a null one means a
// Python error is pending.
template <class T = nb::object>
T owned(PyObject* object) {
  if (!object) throw nb::python_error();
  return nb::steal<T>(object);
}

template <class T, class Make>
nb::list list_of(std::span<const T> items, Make make) {
  nb::list out = owned<nb::list>(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), make(items[i]).release().ptr());
  return out;
}

// The contents of a bytes object, valid while it lives.
std::string_view bytes_view(nb::handle bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw nb::python_error();
  return std::string_view(data, static_cast<std::size_t>(size));
}

nb::object int_object(std::int64_t v) { return owned(PyLong_FromLongLong(v)); }
nb::object float_object(double v) { return owned(PyFloat_FromDouble(v)); }

}  // namespace

nb::str to_str(std::string_view text) {
  return owned<nb::str>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

nb::list to_str_list(const std::vector<std::string>& texts) {
  return list_of(std::span(texts), [](const std::string& s) { return nb::object(to_str(s)); });
}

nb::object to_python(const header::DicomValue& value) {
  struct Visitor {
    nb::object operator()(std::int64_t v) const { return int_object(v); }
    nb::object operator()(double v) const { return float_object(v); }
    nb::object operator()(const std::string& v) const { return to_str(v); }
    nb::object operator()(const std::vector<std::string>& v) const { return to_str_list(v); }
    nb::object operator()(const std::vector<std::int64_t>& v) const { return list_of(std::span(v), int_object); }
    nb::object operator()(const std::vector<double>& v) const { return list_of(std::span(v), float_object); }
    nb::object operator()(header::Null) const { return nb::none(); }
    nb::object operator()(const header::Unsupported& u) const { return to_str(u.reason); }
  };
  return std::visit(Visitor{}, value.storage());
}

nb::object to_python(const header::ValueView& value) {
  struct Visitor {
    nb::object operator()(std::int64_t v) const { return int_object(v); }
    nb::object operator()(double v) const { return float_object(v); }
    nb::object operator()(std::string_view v) const { return to_str(v); }
    nb::object operator()(std::span<const std::string_view> v) const { return list_of(v, to_str); }
    nb::object operator()(std::span<const std::int64_t> v) const { return list_of(v, int_object); }
    nb::object operator()(std::span<const double> v) const { return list_of(v, float_object); }
    nb::object operator()(header::Null) const { return nb::none(); }
    nb::object operator()(header::UnsupportedView u) const { return to_str(u.reason); }
  };
  return std::visit(Visitor{}, value);
}

nb::dict to_python(const header::HeaderMap& header) {
  nb::dict out;
  for (const auto& [key, value] : header)
    if (PyDict_SetItem(out.ptr(), to_str(key).ptr(), to_python(value).ptr()) != 0) throw nb::python_error();
  return out;
}

namespace {

// The default keywords as str, made and interned once, and a dict that holds
// them all: most keys of a header are among them, and a header dict starts
// as a copy of that one, so a kept str need not be made nor hashed again
// and the dict is made at its size at once. They live as long as the
// process; `keys` and `all` are left empty when they could not be made.
struct DefaultKeys {
  std::array<PyObject*, header::DEFAULT_HEADER_KEYWORDS.size()> keys{};
  PyObject* all = nullptr;
};

const DefaultKeys& default_keys() {
  static const DefaultKeys made = [] {
    DefaultKeys d;
    PyObject* all = PyDict_New();
    for (std::size_t i = 0; all && i < d.keys.size(); ++i) {
      const std::string_view kw = header::DEFAULT_HEADER_KEYWORDS[i];
      d.keys[i] = PyUnicode_FromStringAndSize(kw.data(), static_cast<Py_ssize_t>(kw.size()));
      if (d.keys[i]) PyUnicode_InternInPlace(&d.keys[i]);
      if (!d.keys[i] || PyDict_SetItem(all, d.keys[i], Py_None) != 0) Py_CLEAR(all);
    }
    if (!all) {
      clear_error();
      for (PyObject*& key : d.keys) Py_CLEAR(key);
    }
    d.all = all;
    return d;
  }();
  return made;
}

// The header dict of the values parse_header finds, with no map in between.
// The defaults' values wait in slots until the end, when the dict is made
// at once: as a copy of the one with every default key when most were
// found, otherwise key by key. A Python error stops the parse and stays set;
// any other exception stops it too, and is kept to be thrown again once the
// core is left, which it must not cross.
class HeaderDict final : public header::HeaderValueSink {
 public:
  bool value(std::string_view key, std::size_t default_index, const header::ValueView& value) override {
    try {
      nb::object object = to_python(value);
      if (default_index != kNotDefault && defaults_.all) {
        found_[default_index] = std::move(object);
      } else {
        // Keys apart from the defaults': in any order among those.
        others_.emplace_back(to_str(key), std::move(object));
      }
      return true;
    } catch (nb::python_error& e) {
      e.restore();
      return false;
    } catch (...) {
      fault_ = std::current_exception();
      return false;
    }
  }

  std::exception_ptr fault() const { return fault_; }

  nb::dict take() {
    const auto count = std::count_if(found_.begin(), found_.end(), [](const nb::object& o) { return o.is_valid(); });
    const bool copy = 2 * static_cast<std::size_t>(count) > found_.size();
    nb::dict dict = nb::steal<nb::dict>(copy ? PyDict_Copy(defaults_.all) : PyDict_New());
    if (!dict.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < found_.size(); ++i) {
      const int failed = found_[i].is_valid() ? PyDict_SetItem(dict.ptr(), defaults_.keys[i], found_[i].ptr())
                         : copy               ? PyDict_DelItem(dict.ptr(), defaults_.keys[i])
                                              : 0;
      if (failed) throw nb::python_error();
    }
    for (const auto& [key, object] : others_)
      if (PyDict_SetItem(dict.ptr(), key.ptr(), object.ptr()) != 0) throw nb::python_error();
    return dict;
  }

 private:
  const DefaultKeys& defaults_ = default_keys();
  std::array<nb::object, header::DEFAULT_HEADER_KEYWORDS.size()> found_;
  std::vector<std::pair<nb::object, nb::object>> others_;
  std::exception_ptr fault_;
};

}  // namespace

Result<nb::dict> parse_header_dict(std::string_view bytes, std::span<const std::string> include_tags) {
  HeaderDict header;
  auto parsed = header::parse_header_into(bytes, include_tags, header);
  if (header.fault()) std::rethrow_exception(header.fault());
  if (PyErr_Occurred()) throw nb::python_error();
  if (!parsed) return fail(std::move(parsed).error());
  return header.take();
}

std::string utf8(nb::handle str) {
  Py_ssize_t size = 0;
  if (const char* text = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) return std::string(text, static_cast<std::size_t>(size));
  clear_error();
  nb::object encoded = owned(PyUnicode_AsEncodedString(str.ptr(), "utf-8", "replace"));
  return std::string(bytes_view(encoded));
}

std::string type_name_of(nb::handle object) {
  PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(Py_TYPE(object.ptr())));
  if (!name) {
    clear_error();
    return "object";
  }
  return utf8(nb::steal(name));
}

std::string repr_of(nb::handle object) {
  PyObject* text = PyObject_Repr(object.ptr());
  if (!text) {
    clear_error();
    return fmt::format("<{}>", type_name_of(object));
  }
  return utf8(nb::steal(text));
}

void clear_error() {
  if (PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return;
  }
  throw nb::python_error();
}

std::optional<std::int64_t> as_int(nb::handle object) {
  // An int (bool included) is read as it is; anything else through __index__.
  nb::object number;
  if (PyLong_Check(object.ptr())) {
    number = nb::borrow(object);
  } else {
    if (!PyIndex_Check(object.ptr())) return std::nullopt;
    PyObject* index = PyNumber_Index(object.ptr());
    if (!index) {
      clear_error();
      return std::nullopt;
    }
    number = nb::steal(index);
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) {
    clear_error();
    return std::nullopt;
  }
  if (overflow != 0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

namespace {

// The float protocol: floats, ints too large for 64 bits, __float__.
std::optional<double> as_float(nb::handle object) {
  PyObject* o = object.ptr();
  if (PyUnicode_Check(o) || PyBytes_Check(o)) return std::nullopt;
  if (!PyFloat_Check(o) && !PyLong_Check(o) && !PyType_GetSlot(Py_TYPE(o), Py_nb_float)) return std::nullopt;
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    clear_error();
    return std::nullopt;
  }
  return v;
}

header::DicomValue unsupported(nb::handle object) {
  return header::DicomValue::unsupported(fmt::format("Unsupported type: {}", repr_of(object)));
}

// The sequence rules. Each item is held while it is converted, and fetched
// again by index for every pass: Python code run meanwhile (__index__,
// __float__, a __getitem__) may change the sequence, and then an item that
// has gone makes the value Unsupported.
header::DicomValue sequence_value(nb::handle object) {
  PyObject* o = object.ptr();
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    clear_error();
    return unsupported(object);
  }
  auto item = [&](Py_ssize_t i) -> nb::object {
    PyObject* it = PySequence_GetItem(o, i);
    if (!it) clear_error();
    return nb::steal(it);
  };
  const std::size_t size = static_cast<std::size_t>(n);

  bool all_str = true;
  for (Py_ssize_t i = 0; i < n && all_str; ++i) {
    nb::object it = item(i);
    if (!it.is_valid()) return unsupported(object);
    all_str = PyUnicode_Check(it.ptr());
  }
  if (all_str) {
    std::vector<std::string> out;
    out.reserve(size);
    for (Py_ssize_t i = 0; i < n; ++i) {
      nb::object it = item(i);
      if (!it.is_valid() || !PyUnicode_Check(it.ptr())) return unsupported(object);
      out.push_back(utf8(it));
    }
    return header::DicomValue::str_list(std::move(out));
  }
  std::vector<std::int64_t> ints;
  ints.reserve(size);
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::object it = item(i);
    if (!it.is_valid()) return unsupported(object);
    auto v = as_int(it);
    if (!v) break;
    ints.push_back(*v);
  }
  if (ints.size() == size) return header::DicomValue::int_list(std::move(ints));
  std::vector<double> floats;
  floats.reserve(size);
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::object it = item(i);
    if (!it.is_valid()) return unsupported(object);
    auto v = as_float(it);
    if (!v) return unsupported(object);
    floats.push_back(*v);
  }
  return header::DicomValue::float_list(std::move(floats));
}

}  // namespace

header::DicomValue from_python(nb::handle object) {
  PyObject* o = object.ptr();
  if (o == Py_None) return header::DicomValue::null();
  if (auto v = as_int(object)) return header::DicomValue::integer(*v);
  if (auto v = as_float(object)) return header::DicomValue::floating(*v);
  if (PyUnicode_Check(o)) return header::DicomValue::str(utf8(object));
  if (PySequence_Check(o)) return sequence_value(object);
  return unsupported(object);
}

std::string_view bytes_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (!PyBytes_Check(arg.ptr())) argument_error(function, name, fmt::format("must be bytes, not {}", type_name_of(arg)));
  return bytes_view(arg);
}

std::string text_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (!PyUnicode_Check(arg.ptr())) argument_error(function, name, fmt::format("must be str, not {}", type_name_of(arg)));
  return utf8(arg);
}

std::string path_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (!PyUnicode_Check(arg.ptr())) argument_error(function, name, fmt::format("must be str, not {}", type_name_of(arg)));
  nb::object encoded = owned(PyUnicode_EncodeFSDefault(arg.ptr()));
  return std::string(bytes_view(encoded));
}

nb::handle non_str_key(nb::handle dict) {
  // The interpreter knows at once when a dict holds only str keys; the keys
  // are walked only to find the offender.
  if (PyArg_ValidateKeywordArguments(dict.ptr())) return {};
  clear_error();
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value))
    if (!PyUnicode_Check(key)) return key;
  return {};
}

void check_header_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (!PyDict_Check(arg.ptr())) argument_error(function, name, fmt::format("must be a dict, not {}", type_name_of(arg)));
  if (nb::handle key = non_str_key(arg))
    argument_error(function, name, fmt::format("must have str keys, not {}", type_name_of(key)));
}

std::vector<std::pair<std::string, header::DicomValue>> header_arg(nb::handle arg, std::string_view function,
                                                                   std::string_view name) {
  check_header_arg(arg, function, name);
  // A copy of our own: converting a value can run Python code that changes
  // the caller's dict, but nothing can reach this one.
  nb::object copy = owned(PyDict_Copy(arg.ptr()));
  std::vector<std::pair<std::string, header::DicomValue>> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(copy.ptr())));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(copy.ptr(), &pos, &key, &value)) {
    // A dict subclass can yield other keys through its own keys().
    if (!PyUnicode_Check(key)) argument_error(function, name, fmt::format("must have str keys, not {}", type_name_of(key)));
    out.emplace_back(utf8(key), from_python(value));
  }
  return out;
}

nb::object dict_value(nb::handle dict, nb::handle key) {
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (!value) {
    // A str subclass key whose __eq__ fails counts as absent.
    if (PyErr_Occurred()) clear_error();
    return nb::object();
  }
  return nb::borrow(value);
}

std::optional<nb::tuple> sequence_arg(nb::handle arg, std::string_view function, std::string_view name,
                                      std::string_view items) {
  if (arg.is_none()) return std::nullopt;
  if (PyUnicode_Check(arg.ptr()))
    argument_error(function, name,
                   fmt::format("must be a sequence of {}, not a single str (a string cannot be taken as a list)", items));
  if (!PySequence_Check(arg.ptr()) || PyBytes_Check(arg.ptr()) || PyByteArray_Check(arg.ptr()))
    argument_error(function, name, fmt::format("must be a sequence of {}, not {}", items, type_name_of(arg)));
  return owned<nb::tuple>(PySequence_Tuple(arg.ptr()));
}

std::vector<std::string> tag_list_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (arg.is_none()) return {};
  // Checked with sequence_arg's rules, then read item by item rather than
  // copied first: a range(10**7) fails at its first item, not after ten
  // million of them are made.
  if (PyUnicode_Check(arg.ptr()) || !PySequence_Check(arg.ptr()) || PyBytes_Check(arg.ptr()) ||
      PyByteArray_Check(arg.ptr()))
    (void)sequence_arg(arg, function, name, "str");
  const Py_ssize_t n = PySequence_Size(arg.ptr());
  if (n < 0) throw nb::python_error();
  std::vector<std::string> out;
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::object item = owned(PySequence_GetItem(arg.ptr(), i));
    if (!PyUnicode_Check(item.ptr()))
      argument_error(function, name, fmt::format("must be a sequence of str; item {} is {}", i, type_name_of(item)));
    out.push_back(utf8(item));
  }
  return out;
}

}  // namespace kiv::py
