// read_until_pixels and is_dicom_part10: the module's two file readers.
#include "dcm/register.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/dicom/part10_probe.hpp"
#include "kiv/util/byte_source.hpp"

namespace kiv::py {
namespace {

// One 16-bit tag number; bool and __index__ objects count as integers.
std::uint16_t tag_number(nb::handle number, nb::handle item, std::string_view function, std::string_view name,
                         std::size_t i) {
  const std::optional<std::int64_t> v = as_int(number);
  if (!v || *v < 0 || *v > 0xFFFF)
    argument_error(function, name,
                   fmt::format("must hold (group, element) pairs of integers in 0..65535; item {} is {}", i,
                               repr_of(item)));
  return static_cast<std::uint16_t>(*v);
}

// A stop-tag argument: None or a sequence (not a str) of (group, element)
// tuples.
std::vector<dicom::Tag> stop_tags_arg(nb::handle arg, std::string_view function, std::string_view name) {
  return list_arg(arg, function, name, "(group, element) tuples", [&](nb::handle item, std::size_t i) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_Size(item.ptr()) != 2)
      argument_error(function, name,
                     fmt::format("must hold (group, element) tuples; item {} is {}", i, repr_of(item)));
    return dicom::Tag{tag_number(PyTuple_GetItem(item.ptr(), 0), item, function, name, i),
                      tag_number(PyTuple_GetItem(item.ptr(), 1), item, function, name, i)};
  });
}

// Files are opened and read without the interpreter lock: no Python object
// is touched there, and a FIFO that another thread of this process feeds
// would otherwise never be fed. A signal that interrupts the open or a read
// is handed to Python's handlers, and a handler that raises (Ctrl-C's
// KeyboardInterrupt) stops the read; the exception is raised once the lock
// is back.
bool python_signals() {
  nb::gil_scoped_acquire locked;
  return PyErr_CheckSignals() == 0;
}

// Opens the file at `path` and hands it to `read`, both without the lock;
// raises the OSError that fits when the file cannot be opened, or what a
// signal handler raised. Returns what `read` gives.
template <class Read>
auto read_file(nb::handle path, const std::string& file_name, Read read) {
  std::optional<util::OpenError> open_error;
  std::optional<std::invoke_result_t<Read&, util::ReadOnlyFile&>> result;
  {
    nb::gil_scoped_release unlocked;
    auto file = util::ReadOnlyFile::open(file_name, python_signals);
    if (file) result.emplace(read(*file));
    else open_error = std::move(file.error());
  }
  if (PyErr_Occurred()) throw nb::python_error();
  if (open_error) raise_os_error(open_error->code, "Could not open file: " + open_error->message, path);
  return std::move(*result);
}

}  // namespace

void register_read_until_pixels(nb::module_& dcm) {
  dcm.def(
      "read_until_pixels",
      [](nb::handle path, nb::handle stop_tags) {
        const std::string file_name = path_arg(path, "read_until_pixels", "path");
        const auto tags = stop_tags_arg(stop_tags, "read_until_pixels", "stop_tags");
        auto header = read_file(path, file_name, [&](util::ReadOnlyFile& file) {
          return dicom::read_until_pixels(file, tags, std::nullopt);
        });
        if (!header) raise(PyExc_RuntimeError, header.error());
        return nb::bytes(header->data(), header->size());
      },
      nb::arg("path").none(), nb::arg("stop_tags").none() = nb::none(),
      nb::sig("def read_until_pixels(path: str, stop_tags: typing.Sequence[tuple[int, int]] | None = None) "
              "-> bytes"));
  add_to_all(dcm, "read_until_pixels");
}

void register_is_dicom_part10(nb::module_& dcm) {
  dcm.def(
      "is_dicom_part10",
      [](nb::handle path) {
        const std::string file_name = path_arg(path, "is_dicom_part10", "path");
        auto part10 = read_file(path, file_name, [](util::ReadOnlyFile& file) { return dicom::is_dicom_part10(file); });
        if (!part10) raise(PyExc_OSError, "Failed to read file: {}", part10.error());
        return *part10;
      },
      nb::arg("path").none(), nb::sig("def is_dicom_part10(path: str) -> bool"));
  add_to_all(dcm, "is_dicom_part10");
}

}  // namespace kiv::py
