// Conversion between the core's values and Python objects: the one set of
// converters every entry uses. Nothing here decides anything.
//
//   std::string_view data = bytes_arg(arg, "parse_header", "bytes");
//   std::vector<std::string> tags = tag_list_arg(arg, "parse_header", "include_tags");
//   return to_python(header_map);
//
// Python code can run while an object is converted (__index__, __float__,
// __repr__, a sequence's iteration) and can drop whatever it reaches, so
// these read from snapshots and owned references, never from borrowed
// pointers into a container the caller could change meanwhile. Python errors
// raised while probing are cleared, except KeyboardInterrupt, SystemExit and
// other non-Exception errors, which propagate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "kiv/header/dicom_value.hpp"
#include "kiv/header/parse_header.hpp"

namespace kiv::py {

namespace nb = nanobind;

// --- library to Python -------------------------------------------------------

// A str of UTF-8 text; invalid bytes become U+FFFD.
nb::str to_str(std::string_view text);
nb::list to_str_list(const std::vector<std::string>& texts);

// DicomValue → int, float, str, list or None; Unsupported gives its text.
nb::object to_python(const header::DicomValue& value);
// The same object from a view of the value.
nb::object to_python(const header::ValueView& value);
nb::dict to_python(const header::HeaderMap& header);

// parse_header's result as a dict, made as the values are found rather
// than from a finished header map; the reader's error text when the bytes
// cannot be read.
Result<nb::dict> parse_header_dict(std::string_view bytes, std::span<const std::string> include_tags);

// --- Python to library -------------------------------------------------------

// A str's UTF-8; lone surrogates, which UTF-8 cannot carry, become "?".
std::string utf8(nb::handle str);
// The name of an object's type, for messages ("bytearray").
std::string type_name_of(nb::handle object);
// repr(object), or "<type name>" when repr itself fails.
std::string repr_of(nb::handle object);

// Clears the pending Python error when it is an ordinary Exception; anything
// else (KeyboardInterrupt, SystemExit) is thrown on to the interpreter.
void clear_error();

// The integer protocol, limited to signed 64 bits (bool and __index__ too).
std::optional<std::int64_t> as_int(nb::handle object);

// A Python object as a DicomValue; never fails (Unsupported "Unsupported
// type: {repr}" for anything outside the rules).
header::DicomValue from_python(nb::handle object);

// A `bytes` argument: bytes only (not bytearray or memoryview); the view
// lives as long as the argument.
std::string_view bytes_arg(nb::handle arg, std::string_view function, std::string_view name);

// A text argument: str only, as UTF-8; lone surrogates, which UTF-8 cannot
// carry, become "?".
std::string text_arg(nb::handle arg, std::string_view function, std::string_view name);

// A `path` argument: str only, encoded as the file system wants it (so
// undecodable names that Python carries as surrogates still open).
std::string path_arg(nb::handle arg, std::string_view function, std::string_view name);

// The first key of `dict` that is not a str, or a null handle when all are.
nb::handle non_str_key(nb::handle dict);

// Checks a header argument: a dict (subclasses too) whose keys are all str.
void check_header_arg(nb::handle arg, std::string_view function, std::string_view name);

// A header argument with every value converted, in the dict's order.
std::vector<std::pair<std::string, header::DicomValue>> header_arg(nb::handle arg, std::string_view function,
                                                                   std::string_view name);

// The value of `key` in a dict, owned, or nothing when absent.
nb::object dict_value(nb::handle dict, nb::handle key);

// A list argument as a tuple snapshot, or nothing for None. A single str is
// refused so that it is never taken as a list of characters, and so are
// bytes and non-sequences; `items` names what the list must hold.
std::optional<nb::tuple> sequence_arg(nb::handle arg, std::string_view function, std::string_view name,
                                      std::string_view items);

// The items of a list argument, each through `read(item, index)`, which
// raises for an item it refuses.
template <class Read>
auto list_arg(nb::handle arg, std::string_view function, std::string_view name, std::string_view items,
              Read read) {
  std::vector<std::invoke_result_t<Read&, nb::handle, std::size_t>> out;
  const std::optional<nb::tuple> seq = sequence_arg(arg, function, name, items);
  if (!seq) return out;
  out.reserve(seq->size());
  for (std::size_t i = 0; i < seq->size(); ++i)
    out.push_back(read(nb::handle(PyTuple_GetItem(seq->ptr(), static_cast<Py_ssize_t>(i))), i));
  return out;
}

// A tag-list argument: None or a sequence of str.
std::vector<std::string> tag_list_arg(nb::handle arg, std::string_view function, std::string_view name);

}  // namespace kiv::py
