// How failures leave the module: the one place that picks a Python exception
// and sets its message. Every entry raises through these.
//
//   if (!header) raise(PyExc_ValueError, "get_dcm_meta failed: {}", header.error());
//   if (!PyBytes_Check(arg)) argument_error("parse_header", "bytes", "must be bytes, not bytearray");
//
// Only the limited C API is used here and in every file of the binding, so
// that one stable-ABI build serves every Python from 3.12 on.
#pragma once

#include <string_view>

#include <nanobind/nanobind.h>

namespace kiv::py {

namespace nb = nanobind;

// Raises `type` with `message`. Library texts are UTF-8; should one ever not
// be, Python gets U+FFFD in its place rather than a decoding error.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Raises `type` with the "{}" template filled with `message`.
[[noreturn]] void raise(PyObject* type, std::string_view template_, std::string_view message);

// The OSError of a file that could not be opened: OSError(code, message,
// filename), which Python turns into the subclass that fits the error
// number (FileNotFoundError, PermissionError, ...), with errno, strerror
// (the message) and filename set. A code of 0 gives a plain OSError(message).
[[noreturn]] void raise_os_error(int code, std::string_view message, nb::handle filename);

// The TypeError of a refused argument: "{function}(): argument '{name}' {what}".
[[noreturn]] void argument_error(std::string_view function, std::string_view name, std::string_view what);

}  // namespace kiv::py
