// read_until_pixels and is_dicom_part10: the module's two file readers.
#include "dcm/read.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "dcm/register.hpp"
#include "errors.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/dicom/part10_probe.hpp"
#include "kiv/util/byte_source.hpp"

namespace kiv::py {
namespace {

// One 16-bit tag number; bool and __index__ objects count as integers.
std::uint16_t tag_number(nb::handle number, nb::handle item, std::string_view function, std::string_view name,
                         std::size_t i) {
  // as_int gives nothing for a non-integer. The range test refuses negative numbers and anything
  // above 0xFFFF before the narrowing cast, so 65536 raises a TypeError rather than wrapping to 0.
  // The message shows the whole pair.
  const std::optional<std::int64_t> v = as_int(number);
  if (!v || *v < 0 || *v > 0xFFFF)
    argument_error(function, name,
                   fmt::format("must hold (group, element) pairs of integers in 0..65535; item {} is {}", i,
                               repr_of(item)));
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

std::vector<dicom::Tag> stop_tags_arg(nb::handle arg, std::string_view function, std::string_view name) {
  return list_arg(arg, function, name, "(group, element) tuples", [&](nb::handle item, std::size_t i) {
    // Only a tuple of exactly two items passes, so a list such as [8, 16] or a tuple of three is
    // refused. The size check keeps both PyTuple_GetItem calls in range, and since their
    // references are borrowed, nothing is released here.
    if (!PyTuple_Check(item.ptr()) || PyTuple_Size(item.ptr()) != 2)
      argument_error(function, name,
                     fmt::format("must hold (group, element) tuples; item {} is {}", i, repr_of(item)));
    // A braced initialiser is evaluated left to right, so the group is checked before the element.
    return dicom::Tag{tag_number(PyTuple_GetItem(item.ptr(), 0), item, function, name, i),
                      tag_number(PyTuple_GetItem(item.ptr(), 1), item, function, name, i)};
  });
}

// ReadOnlyFile::open calls this while the lock is released. An exception raised by a handler stays
// set, and read_file rethrows it once it holds the lock again.
bool python_signals() {
  nb::gil_scoped_acquire locked;
  return PyErr_CheckSignals() == 0;
}

void register_read_until_pixels(nb::module_& dcm) {
  dcm.def(
      "read_until_pixels",
      [](nb::handle path, nb::handle stop_tags) {
        // Both arguments become C++ values here, while the lock is still held, because the read
        // lambda runs without it.
        const std::string file_name = path_arg(path, "read_until_pixels", "path");
        const auto tags = stop_tags_arg(stop_tags, "read_until_pixels", "stop_tags");
        auto header = read_file(file_name, [&](util::ReadOnlyFile& file) {
          return dicom::read_until_pixels_lent(file, tags, std::nullopt);
        });
        // Two layers of result. The outer one fails when the file cannot be opened and becomes an
        // OSError naming `path`. The inner one carries the reader's own failure.
        if (!header) raise_os_error(header.error().code, "Could not open file: " + header.error().message, path);
        if (!*header) raise(PyExc_RuntimeError, header->error());
        // Copied once, straight out of the file's mapping when it has one.
        const std::string_view bytes = (*header)->bytes();
        return nb::bytes(bytes.data(), bytes.size());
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
        auto part10 = read_file(file_name, [](util::ReadOnlyFile& file) { return dicom::is_dicom_part10(file); });
        if (!part10) raise_os_error(part10.error().code, "Could not open file: " + part10.error().message, path);
        // Here a read failure raises OSError, whereas read_until_pixels raises RuntimeError for
        // its failures.
        if (!*part10) raise(PyExc_OSError, "Failed to read file: {}", part10->error());
        return **part10;
      },
      nb::arg("path").none(), nb::sig("def is_dicom_part10(path: str) -> bool"));
  add_to_all(dcm, "is_dicom_part10");
}

}  // namespace kiv::py
