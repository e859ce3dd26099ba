// read_until_pixels and is_dicom_part10: the module's two file readers.
#include "dcm/register.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/dicom/raw_probe.hpp"
#include "kiv/util/byte_source.hpp"

namespace kiv::py {
namespace {

// A `path` argument: str only, encoded as the file system wants it (so
// undecodable names that Python carries as surrogates still open).
std::string path_arg(nb::handle arg, const char* function) {
  if (!PyUnicode_Check(arg.ptr()))
    throw nb::type_error(fmt::format("{}(): argument 'path' must be str, not {}", function,
                                     Py_TYPE(arg.ptr())->tp_name).c_str());
  nb::object encoded = nb::steal(PyUnicode_EncodeFSDefault(arg.ptr()));
  if (!encoded.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

std::string repr_of(PyObject* o) {
  nb::object text = nb::steal(PyObject_Repr(o));
  if (!text.is_valid()) {
    PyErr_Clear();
    return fmt::format("<{}>", Py_TYPE(o)->tp_name);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!utf8) {
    PyErr_Clear();
    return fmt::format("<{}>", Py_TYPE(o)->tp_name);
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

// One 16-bit tag number; bool and __index__ objects count as integers.
std::uint16_t tag_number(PyObject* o, PyObject* item, const char* function, const char* name,
                         Py_ssize_t i) {
  auto refuse = [&] {
    return nb::type_error(fmt::format("{}(): argument '{}' must hold (group, element) pairs of integers "
                                      "in 0..65535; item {} is {}",
                                      function, name, i, repr_of(item)).c_str());
  };
  if (!PyLong_Check(o) && !PyIndex_Check(o)) throw refuse();
  nb::object index = nb::steal(PyNumber_Index(o));
  if (!index.is_valid()) {
    PyErr_Clear();
    throw refuse();
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) PyErr_Clear();
  if (overflow != 0 || v < 0 || v > 0xFFFF) throw refuse();
  return static_cast<std::uint16_t>(v);
}

// A stop-tag argument: None or a sequence (not a str) of (group, element)
// tuples.
std::vector<dicom::Tag> stop_tags_arg(nb::handle arg, const char* function, const char* name) {
  return list_arg(arg, function, name, "(group, element) tuples", [&](PyObject* item, Py_ssize_t i) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
      throw nb::type_error(fmt::format("{}(): argument '{}' must hold (group, element) tuples; item {} "
                                       "is {}", function, name, i, repr_of(item)).c_str());
    return dicom::Tag{tag_number(PyTuple_GET_ITEM(item, 0), item, function, name, i),
                      tag_number(PyTuple_GET_ITEM(item, 1), item, function, name, i)};
  });
}

}  // namespace

void register_read_until_pixels(nb::module_& dcm) {
  dcm.def(
      "read_until_pixels",
      [](nb::handle path, nb::handle stop_tags) {
        const std::string file_name = path_arg(path, "read_until_pixels");
        const auto tags = stop_tags_arg(stop_tags, "read_until_pixels", "stop_tags");
        auto file = util::ReadOnlyFile::open(file_name);
        if (!file) raise(PyExc_OSError, "Could not open file: {}", file.error());
        auto header = dicom::read_until_pixels(*file, tags, std::nullopt);
        if (!header) raise(PyExc_RuntimeError, "{}", header.error());
        return nb::bytes(header->data(), header->size());
      },
      nb::arg("path"), nb::arg("stop_tags").none() = nb::none(),
      nb::sig("def read_until_pixels(path: str, stop_tags: typing.Sequence[tuple[int, int]] | None = None) "
              "-> bytes"));
  add_to_all(dcm, "read_until_pixels");
}

void register_is_dicom_part10(nb::module_& dcm) {
  dcm.def(
      "is_dicom_part10",
      [](nb::handle path) {
        auto file = util::ReadOnlyFile::open(path_arg(path, "is_dicom_part10"));
        if (!file) raise(PyExc_OSError, "Could not open file: {}", file.error());
        auto part10 = dicom::is_dicom_part10(*file);
        if (!part10) raise(PyExc_OSError, "Failed to read file: {}", part10.error());
        return *part10;
      },
      nb::arg("path"), nb::sig("def is_dicom_part10(path: str) -> bool"));
  add_to_all(dcm, "is_dicom_part10");
}

}  // namespace kiv::py
