// parse_header: DICOM bytes in, the flat header as a dict out;
// parse_header_full: every element as a row dict.
#include "dcm/register.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/header/parse_header.hpp"
#include "kiv/header/parse_header_full.hpp"

namespace kiv::py {
namespace {

// A new str of UTF-8 text (invalid bytes as U+FFFD), or null with a Python
// error set.
PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// One str per short text seen lately: a walk's keywords, tags and most of
// its values repeat from item to item (every frame of a multi-frame header
// names the same elements), and a shared str is neither made nor freed
// again. A direct-mapped table: a slot keeps the last text that fell into
// it, so a miss costs no allocation and a table lookup no hashing of more
// than two words.
class SharedTexts {
 public:
  static constexpr std::size_t kLongest = 24;  // longer texts rarely repeat

  // A new reference, or null with a Python error set.
  PyObject* get(std::string_view text) {
    if (text.size() > kLongest) return new_str(text);
    Slot& slot = slots_[slot_of(text)];
    if (!slot.str || slot.text != text) {
      nb::object made = nb::steal(new_str(text));
      if (!made) return nullptr;
      slot.str = std::move(made);
      slot.text.assign(text);
    }
    return nb::object(slot.str).release().ptr();
  }

 private:
  static constexpr int kSlotBits = 8;

  static std::size_t slot_of(std::string_view text) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = std::min<std::size_t>(text.size(), 8);
    std::memcpy(&head, text.data(), n);
    std::memcpy(&tail, text.data() + text.size() - n, n);
    const std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ text.size();
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits));
  }

  struct Slot {
    std::string text;
    nb::object str;
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_;
};

// The row dicts of a walk, made as the rows come. Each is a copy of one
// template dict: its keys are in place, in order, and only the values are
// set, so no key is hashed and no table grows per row. A Python error stops
// the walk and stays set.
class RowDicts final : public header::HeaderRowSink {
 public:
  RowDicts() {
    static constexpr const char* kKeys[] = {"path", "keyword", "tag", "depth", "is_sq", "value"};
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      keys_[i] = nb::steal(PyUnicode_InternFromString(kKeys[i]));
      if (!keys_[i] || PyDict_SetItem(template_.ptr(), keys_[i].ptr(), Py_None) != 0) throw nb::python_error();
    }
  }

  bool row(const header::HeaderRowView& r) override {
    nb::object row = nb::steal(PyDict_Copy(template_.ptr()));
    return row && set(row, 0, new_str(r.path)) && set(row, 1, texts_.get(r.keyword)) &&
           set(row, 2, texts_.get(r.tag)) && set(row, 3, PyLong_FromUnsignedLong(r.depth)) &&
           set(row, 4, nb::bool_(r.is_sq).release().ptr()) && set(row, 5, texts_.get(r.value)) &&
           PyList_Append(rows_.ptr(), row.ptr()) == 0;
  }

  nb::list take() { return std::move(rows_); }

 private:
  // Takes the reference `value`; false when it is null or cannot be set.
  bool set(const nb::object& row, std::size_t key, PyObject* value) {
    nb::object owned = nb::steal(value);
    return owned && PyDict_SetItem(row.ptr(), keys_[key].ptr(), owned.ptr()) == 0;
  }

  nb::object keys_[6];
  nb::dict template_;
  SharedTexts texts_;
  nb::list rows_;
};

}  // namespace

void register_parse_header(nb::module_& dcm) {
  dcm.def(
      "parse_header",
      [](nb::handle bytes, nb::handle include_tags) {
        const std::string_view data = bytes_arg(bytes, "parse_header", "bytes");
        auto tags = tag_list_arg(include_tags, "parse_header", "include_tags");
        auto header = parse_header_dict(data, tags);
        if (!header) raise(PyExc_ValueError, "get_dcm_meta failed: {}", header.error());
        return std::move(*header);
      },
      nb::arg("bytes").none(), nb::arg("include_tags").none() = nb::none(),
      nb::sig("def parse_header(bytes: bytes, include_tags: typing.Sequence[str] | None = None) "
              "-> dict[str, typing.Any]"));
  add_to_all(dcm, "parse_header");
}

void register_parse_header_full(nb::module_& dcm) {
  dcm.def(
      "parse_header_full",
      [](nb::handle bytes) {
        const std::string_view data = bytes_arg(bytes, "parse_header_full", "bytes");
        RowDicts rows;
        auto walked = header::walk_header(data, rows);
        if (PyErr_Occurred()) throw nb::python_error();
        if (!walked) raise(PyExc_ValueError, "parse_header_full failed: {}", walked.error());
        return rows.take();
      },
      nb::arg("bytes").none(),
      nb::sig("def parse_header_full(bytes: bytes) -> list[dict[str, typing.Any]]"),
      "Walk every element in the DICOM header bytes in document order,\n"
      "including sequences and their nested items.\n"
      "\n"
      "Returns a list of dicts with keys:\n"
      "  path, keyword, tag, depth, is_sq, value");
  add_to_all(dcm, "parse_header_full");
}

}  // namespace kiv::py
