// group_series and the DCMGroup objects it returns.
#include "dcm/group.hpp"

#include <array>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "dcm/register.hpp"
#include "kiv/group/group_series.hpp"

namespace kiv::py {
namespace {

// DCMGroup in Python. Holds the caller's own path objects: no text round trip,
// and str objects are immutable, so sharing them is as good as a copy.
struct PyGroup {
  nb::object paths;  // a list of str
  bool is_localizer = false;
};

[[noreturn]] void argument_error(const char* function, const char* name, const std::string& what) {
  throw nb::type_error(fmt::format("{}(): argument '{}' {}", function, name, what).c_str());
}

// Checks that the header has only str keys; walks the keys only to name the
// offender.
void check_keys(PyObject* dict, const char* function, const char* name, Py_ssize_t item) {
  // The interpreter knows in O(1) when a dict holds only str keys.
  if (PyArg_ValidateKeywordArguments(dict)) return;
  PyErr_Clear();
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (!PyUnicode_Check(key))
      argument_error(function, name,
                     fmt::format("item {}: the header must have str keys, not {}", item, Py_TYPE(key)->tp_name));
}

// Item `i` as (path, header), both borrowed from the pair; raises the
// argument error that names the item when it is not a (str, dict) pair.
std::pair<PyObject*, PyObject*> checked_item(PyObject* pair, Py_ssize_t i, const char* function, const char* name) {
  const bool two = (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2) ||
                   (PyList_Check(pair) && PyList_GET_SIZE(pair) == 2);
  if (!two) {
    const std::string what = PyTuple_Check(pair) || PyList_Check(pair)
                                 ? fmt::format("a {} of {} items", Py_TYPE(pair)->tp_name, PySequence_Size(pair))
                                 : Py_TYPE(pair)->tp_name;
    argument_error(function, name, fmt::format("item {} must be a (str, dict) pair, not {}", i, what));
  }
  const bool tuple = PyTuple_Check(pair);
  PyObject* path = tuple ? PyTuple_GET_ITEM(pair, 0) : PyList_GET_ITEM(pair, 0);
  PyObject* dict = tuple ? PyTuple_GET_ITEM(pair, 1) : PyList_GET_ITEM(pair, 1);
  if (!PyUnicode_Check(path))
    argument_error(function, name, fmt::format("item {}: the path must be str, not {}", i, Py_TYPE(path)->tp_name));
  if (!PyDict_Check(dict))
    argument_error(function, name,
                   fmt::format("item {}: the header must be a dict, not {}", i, Py_TYPE(dict)->tp_name));
  check_keys(dict, function, name, i);
  return {path, dict};
}

// Each item's path by position: borrowed from the snapshot while the visits
// are planned, owned once the item is converted. The result lists take the
// owned references over; whatever is left is released on the way out.
class PathRefs {
 public:
  explicit PathRefs(std::size_t n) : paths_(n, nullptr), owned_(n, false) {}
  PathRefs(const PathRefs&) = delete;
  PathRefs& operator=(const PathRefs&) = delete;
  ~PathRefs() {
    for (std::size_t i = 0; i < paths_.size(); ++i)
      if (owned_[i]) Py_DECREF(paths_[i]);
  }

  void borrow(std::size_t i, PyObject* path) { paths_[i] = path; }
  // Owns item i's path, the one borrowed unless the item is a list, which
  // Python code may have changed meanwhile. The large path table is not
  // touched otherwise; the flags are small enough to stay in cache.
  void own(std::size_t i, PyObject* path, bool from_list) {
    if (from_list) paths_[i] = path;
    Py_INCREF(path);
    owned_[i] = true;
  }
  PyObject* take(std::size_t i) {
    if (!owned_[i]) throw std::logic_error("group_series(): a file landed in two groups");
    owned_[i] = false;
    return paths_[i];
  }

 private:
  std::vector<PyObject*> paths_;
  std::vector<bool> owned_;
};

// Where an item's header lives, and the item's place in the input.
struct Visit {
  std::uintptr_t address;
  std::size_t position;
};

// The items in the order their headers lie in memory, which is mostly the
// order they were made in. Converting them in that order walks memory
// forward; the input order of a shuffled upload would jump across all of it
// at every header, and a million headers would cost twice as much each as
// ten thousand. The paths are borrowed on the way, while the pairs are at
// hand.
std::vector<Visit> memory_order(PyObject* items, Py_ssize_t n, PathRefs& paths) {
  std::vector<Visit> visits(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i + 16 < n) __builtin_prefetch(PyTuple_GET_ITEM(items, i + 16));
    PyObject* item = PyTuple_GET_ITEM(items, i);
    PyObject* header = item;  // anything else sorts by itself and fails later
    if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 2) {
      paths.borrow(static_cast<std::size_t>(i), PyTuple_GET_ITEM(item, 0));
      header = PyTuple_GET_ITEM(item, 1);
    } else if (PyList_Check(item) && PyList_GET_SIZE(item) == 2) {
      paths.borrow(static_cast<std::size_t>(i), PyList_GET_ITEM(item, 0));
      header = PyList_GET_ITEM(item, 1);
    }
    visits[static_cast<std::size_t>(i)] = {reinterpret_cast<std::uintptr_t>(header), static_cast<std::size_t>(i)};
  }
  const auto by_address = [](const Visit& a, const Visit& b) { return a.address < b.address; };
  if (std::is_sorted(visits.begin(), visits.end(), by_address)) return visits;

  // A stable radix sort over the address bits that differ, 11 at a time.
  std::uintptr_t differ = 0;
  for (const Visit& v : visits) differ |= v.address ^ visits[0].address;
  constexpr int kBits = 11;
  std::vector<Visit> sorted(visits.size());
  const int top = static_cast<int>(std::bit_width(differ));
  for (int shift = std::countr_zero(differ); shift < top; shift += kBits) {
    std::array<std::size_t, (1u << kBits) + 1> start{};
    for (const Visit& v : visits) ++start[((v.address >> shift) & ((1u << kBits) - 1)) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const Visit& v : visits) sorted[start[(v.address >> shift) & ((1u << kBits) - 1)]++] = v;
    visits.swap(sorted);
  }
  return visits;
}

// Converting a header is a chain of dependent loads (its slot in the
// snapshot, the pair, then the dict and its keys table), each a cache miss
// once an upload outgrows the caches. Ask for the objects of the items a few
// visits ahead, each step once the object holding its pointer should have
// arrived. Prefetches never fault, so a stale pointer costs nothing. Always
// inlined: GCC deems a function of mere prefetches free of effects and drops
// the call.
[[gnu::always_inline]] inline void prefetch_ahead(PyObject* items, const std::vector<Visit>& visits, std::size_t k) {
  constexpr std::size_t kSlot = 16, kPair = 8, kMembers = 4;
  const std::size_t n = visits.size();
  if (k + kSlot < n) __builtin_prefetch(&PyTuple_GET_ITEM(items, visits[k + kSlot].position));
  if (k + kPair < n) {
    __builtin_prefetch(PyTuple_GET_ITEM(items, visits[k + kPair].position));
    __builtin_prefetch(reinterpret_cast<const void*>(visits[k + kPair].address));
  }
  if (k + kMembers < n) {
    PyObject* pair = PyTuple_GET_ITEM(items, visits[k + kMembers].position);
    if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
      __builtin_prefetch(PyTuple_GET_ITEM(pair, 0));
#ifndef Py_LIMITED_API  // the keys table is out of reach there
      PyObject* dict = PyTuple_GET_ITEM(pair, 1);
      if (PyDict_CheckExact(dict)) {
        const char* keys = reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
        __builtin_prefetch(keys);
        __builtin_prefetch(keys + 64);
      }
#endif
    }
  }
}

}  // namespace

nb::list group_series_objects(nb::handle pairs, std::span<const std::string> group_by_tags,
                              bool split_localizer, const char* function, const char* name) {
  PyObject* arg = pairs.ptr();
  if (PyUnicode_Check(arg))
    argument_error(function, name,
                   "must be a sequence of (str, dict) pairs, not a single str (a string cannot be taken as a list)");
  if (!PySequence_Check(arg) || PyBytes_Check(arg) || PyByteArray_Check(arg))
    argument_error(function, name,
                   fmt::format("must be a sequence of (str, dict) pairs, not {}", Py_TYPE(arg)->tp_name));
  // A tuple snapshot: converting values may run Python code that changes a list.
  nb::object snapshot = nb::steal(PySequence_Tuple(arg));
  if (!snapshot.is_valid()) throw nb::python_error();
  PyObject* items = snapshot.ptr();
  // Our own copy is referenced from nowhere else, so it cannot be part of a
  // cycle: keep the collector, which runs while the result is built, from
  // walking a million pairs each time.
  if (items != arg) PyObject_GC_UnTrack(items);
  const Py_ssize_t n = PyTuple_GET_SIZE(items);

  // Each header is converted into the grouper and dropped at once; only the
  // keywords the grouping reads are converted, the other keys merely checked
  // to be str.
  group::SeriesGrouper grouper(group_by_tags, split_localizer);
  grouper.reserve(static_cast<std::size_t>(n));
  const std::span<const std::string> keywords = grouper.keywords();
  std::vector<nb::object> keys;
  keys.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    PyObject* key = PyUnicode_FromStringAndSize(keyword.data(), static_cast<Py_ssize_t>(keyword.size()));
    if (!key) throw nb::python_error();
    PyUnicode_InternInPlace(&key);
    keys.push_back(nb::steal(key));
  }
  std::vector<header::DicomValue> values(keywords.size());
  std::vector<const header::DicomValue*> found(keywords.size());

  // One reference per path, handed over to the result lists (every input
  // lands in exactly one group): a path object is not touched again once its
  // header is converted.
  PathRefs paths(static_cast<std::size_t>(n));
  const std::vector<Visit> visits = memory_order(items, n, paths);
  for (std::size_t k = 0; k < visits.size(); ++k) {
    prefetch_ahead(items, visits, k);
    const std::size_t i = visits[k].position;
    PyObject* pair = PyTuple_GET_ITEM(items, static_cast<Py_ssize_t>(i));
    PyObject* path;
    PyObject* dict;
    try {
      std::tie(path, dict) = checked_item(pair, static_cast<Py_ssize_t>(i), function, name);
    } catch (const nb::builtin_exception&) {
      // Name the first bad item in input order, as a walk in that order would.
      for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(i); ++j)
        checked_item(PyTuple_GET_ITEM(items, j), j, function, name);
      throw;
    }
    // Both held before converting: conversion may run Python code, which may
    // change a list pair.
    paths.own(i, path, PyList_Check(pair));
    nb::object held_dict = nb::borrow(dict);
    for (std::size_t v = 0; v < keys.size(); ++v) {
      found[v] = nullptr;
      PyObject* value = PyDict_GetItemWithError(dict, keys[v].ptr());
      if (!value) {
        PyErr_Clear();  // a str subclass key whose __eq__ fails: treat as absent
        continue;
      }
      nb::object held = nb::borrow(value);
      values[v] = from_python(held);
      found[v] = &values[v];
    }
    grouper.add_at(i, found);
  }

  const std::vector<group::IndexGroup> groups = grouper.finish();
  nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(groups.size())));
  if (!out.is_valid()) throw nb::python_error();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::size_t>& members = groups[g].members;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(members.size()));
    if (!list) throw nb::python_error();
    nb::object held = nb::steal(list);
    for (std::size_t k = 0; k < members.size(); ++k)
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), paths.take(members[k]));
    // Holds only str and is never handed out (paths gives copies): no cycle
    // can pass through it, and untracked, collections skip its million paths.
    PyObject_GC_UnTrack(list);
    nb::object group = nb::cast(PyGroup{std::move(held), groups[g].is_localizer});
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(g), group.release().ptr());
  }
  return out;
}

void register_group_series(nb::module_& dcm) {
  nb::class_<PyGroup> type(dcm, "DCMGroup");
  type.def_prop_ro(
          "paths",
          [](const PyGroup& g) {
            nb::list copy = nb::steal<nb::list>(PySequence_List(g.paths.ptr()));
            if (!copy.is_valid()) throw nb::python_error();
            return copy;
          })
      .def_prop_ro("is_localizer", [](const PyGroup& g) { return g.is_localizer; });
  // Not published: instances come only from the grouping. The function keeps
  // the type alive in place of the module attribute.
  nb::delattr(dcm, "DCMGroup");

  dcm.def(
      "group_series",
      [type = nb::object(type)](nb::handle path_meta_pairs, nb::handle group_by_tags, nb::handle split_localizer) {
        if (group_by_tags.is_none())
          argument_error("group_series", "group_by_tags", "must be a sequence of str, not None");
        const std::vector<std::string> tags = tag_list_arg(group_by_tags, "group_series", "group_by_tags");
        if (!PyBool_Check(split_localizer.ptr()))
          argument_error("group_series", "split_localizer",
                         fmt::format("must be bool, not {}", Py_TYPE(split_localizer.ptr())->tp_name));
        return group_series_objects(path_meta_pairs, tags, split_localizer.ptr() == Py_True, "group_series",
                                    "path_meta_pairs");
      },
      nb::arg("path_meta_pairs").none(), nb::arg("group_by_tags").none(), nb::arg("split_localizer").none(),
      nb::sig("def group_series(path_meta_pairs: typing.Sequence[tuple[str, dict[str, typing.Any]]], "
              "group_by_tags: typing.Sequence[str], split_localizer: bool) -> list[DCMGroup]"));
  add_to_all(dcm, "group_series");
}

}  // namespace kiv::py
