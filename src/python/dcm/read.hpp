// Reading files for the module's functions and the Context: stop-tag
// arguments, and opening and reading a file without the interpreter lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>

#include "kiv/dicom/tag.hpp"
#include "kiv/util/byte_source.hpp"

namespace kiv::py {

namespace nb = nanobind;

// A stop-tag argument: None or a sequence (not a str) of (group, element)
// tuples of integers in 0..65535.
std::vector<dicom::Tag> stop_tags_arg(nb::handle arg, std::string_view function, std::string_view name);

// With the lock taken for the moment: runs Python's signal handlers; false
// when one raised (Ctrl-C's KeyboardInterrupt), which then stops the read.
bool python_signals();

// Opens the file named `file_name` and hands it to `read`, both without the
// interpreter lock: no Python object is touched there, and a FIFO that
// another thread of this process feeds would otherwise never be fed. Gives
// what `read` gives, or why the file could not be opened; raises what a
// signal handler raised meanwhile, once the lock is back. `read` must not
// touch Python objects: copy what it needs first.
template <class Read>
auto read_file(const std::string& file_name, Read read)
    -> std::expected<std::invoke_result_t<Read&, util::ReadOnlyFile&>, util::OpenError> {
  std::optional<util::OpenError> open_error;
  std::optional<std::invoke_result_t<Read&, util::ReadOnlyFile&>> result;
  {
    nb::gil_scoped_release unlocked;
    auto file = util::ReadOnlyFile::open(file_name, python_signals);
    if (file) result.emplace(read(*file));
    else open_error = std::move(file.error());
  }
  if (PyErr_Occurred()) throw nb::python_error();
  if (open_error) return std::unexpected(std::move(*open_error));
  return std::move(*result);
}

}  // namespace kiv::py
