// group_series and the DCMGroup objects it returns.
#include "dcm/group.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "errors.hpp"
#include "dcm/register.hpp"
#include "kiv/group/group_series.hpp"
#include "kiv/util/key_order.hpp"

namespace kiv::py {
namespace {

// DCMGroup in Python. Holds the caller's own path objects: no text round
// trip, and str objects are immutable, so sharing them is as good as a copy.
// A vector rather than a list: a million paths in lists would be walked by
// every collection of the garbage collector that runs meanwhile.
struct PyGroup {
  std::vector<nb::object> paths;
  bool is_localizer = false;
};

// One item's path and header. A tuple pair holds both for as long as the
// caller's items are held, and cannot change; a list pair can, when
// converting values runs Python code, so its two are owned here. Owning costs
// a write to each object, which a million headers feel.
struct Item {
  PyObject* path;
  PyObject* dict;
  nb::object held_path, held_dict;  // set for a list pair
};

// Item `i`; raises the argument error that names the item when it is not a
// (str, dict) pair.
Item checked_item(nb::handle pair, std::size_t i, std::string_view function, std::string_view name) {
  PyObject* p = pair.ptr();
  const bool tuple = PyTuple_Check(p), list = PyList_Check(p);
  const Py_ssize_t size = tuple ? PyTuple_Size(p) : list ? PyList_Size(p) : -1;
  if (size != 2) {
    const std::string what = tuple || list ? fmt::format("a {} of {} items", type_name_of(pair), size) : type_name_of(pair);
    argument_error(function, name, fmt::format("item {} must be a (str, dict) pair, not {}", i, what));
  }
  Item item{tuple ? PyTuple_GetItem(p, 0) : PyList_GetItem(p, 0), tuple ? PyTuple_GetItem(p, 1) : PyList_GetItem(p, 1),
            {}, {}};
  if (list) {
    item.held_path = nb::borrow(item.path);
    item.held_dict = nb::borrow(item.dict);
  }
  if (!PyUnicode_Check(item.path))
    argument_error(function, name, fmt::format("item {}: the path must be str, not {}", i, type_name_of(item.path)));
  if (!PyDict_Check(item.dict))
    argument_error(function, name,
                   fmt::format("item {}: the header must be a dict, not {}", i, type_name_of(item.dict)));
  if (nb::handle key = non_str_key(item.dict))
    argument_error(function, name, fmt::format("item {}: the header must have str keys, not {}", i, type_name_of(key)));
  return item;
}

// A new list of the group's paths: callers may change it at will.
nb::list paths_list(const PyGroup& g) {
  nb::list paths = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(g.paths.size())));
  if (!paths.is_valid()) throw nb::python_error();
  for (std::size_t i = 0; i < g.paths.size(); ++i)
    PyList_SetItem(paths.ptr(), static_cast<Py_ssize_t>(i), nb::object(g.paths[i]).release().ptr());
  return paths;
}

// A group-by key of the caller's that no header holds puts every file in one
// group for it: a misspelt key ("SeriesInstanceUid") or one the headers were
// not parsed for. The grouping stands; a UserWarning names the key. The
// default keys stay quiet: files without study UIDs are files, not mistakes.
void warn_missing_keys(const group::SeriesGrouper& grouper, const std::vector<bool>& held, std::size_t headers,
                       std::span<const std::string> group_by_tags, std::string_view function) {
  if (headers == 0 || group_by_tags.empty()) return;
  std::vector<bool> warned(held.size(), false);
  for (const std::size_t slot : grouper.group_slots()) {
    if (held[slot] || warned[slot]) continue;
    warned[slot] = true;
    const std::string message = fmt::format(
        "{}(): no header holds the group-by key '{}', so it does not tell any files apart", function,
        grouper.keywords()[slot]);
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw nb::python_error();
  }
}

}  // namespace

nb::list group_series_objects(nb::handle pairs, std::span<const std::string> group_by_tags,
                              bool split_localizer, std::string_view function, std::string_view name) {
  PyObject* arg = pairs.ptr();
  if (PyUnicode_Check(arg))
    argument_error(function, name,
                   "must be a sequence of (str, dict) pairs, not a single str (a string cannot be taken as a list)");
  if (!PySequence_Check(arg) || PyBytes_Check(arg) || PyByteArray_Check(arg))
    argument_error(function, name, fmt::format("must be a sequence of (str, dict) pairs, not {}", type_name_of(pairs)));
  // Our own references to the pairs: converting values may run Python code
  // that changes a list. Reading a pair is a cache miss once an upload
  // outgrows the caches, so the pairs a few places ahead are asked for early.
  nb::object fallback;
  PyObject* source = arg;
  if (!PyList_Check(arg) && !PyTuple_Check(arg)) {
    source = PySequence_Tuple(arg);
    if (!source) throw nb::python_error();
    fallback = nb::steal(source);
  }
  const bool list = PyList_Check(source);
  auto slot = [&](std::size_t i) {
    return list ? PyList_GetItem(source, static_cast<Py_ssize_t>(i)) : PyTuple_GetItem(source, static_cast<Py_ssize_t>(i));
  };
  const std::size_t n = static_cast<std::size_t>(list ? PyList_Size(source) : PyTuple_Size(source));
  std::vector<nb::object> items(n);
  std::vector<std::uint64_t> addresses(n);
  // Each item's path, written here in input order while the pair is at hand:
  // a tuple pair holds its path for as long as `items` holds the pair. A list
  // pair's path is taken when the pair is visited, into `list_paths`.
  std::vector<PyObject*> path_of(n, nullptr);
  std::vector<nb::object> list_paths;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 16 < n) __builtin_prefetch(slot(i + 16));
    PyObject* pair = slot(i);
    items[i] = nb::borrow(pair);
    // Pairs that are not pairs sort anywhere; they fail when visited.
    PyObject* header = pair;
    if (PyTuple_Check(pair) && PyTuple_Size(pair) == 2) {
      path_of[i] = PyTuple_GetItem(pair, 0);
      header = PyTuple_GetItem(pair, 1);
    } else if (PyList_Check(pair) && PyList_Size(pair) == 2) {
      header = PyList_GetItem(pair, 1);
    }
    addresses[i] = reinterpret_cast<std::uintptr_t>(header);
  }
  fallback = nb::object();

  // Headers are visited in the order they lie in memory, which is mostly
  // the order they were made in: a shuffled upload read in input order would
  // jump across all of memory at every header, and a million headers would
  // cost each several times what ten thousand do.
  struct Visit {
    std::size_t position;
    PyObject* pair;  // held by items
    PyObject* header;
  };
  std::vector<Visit> visits;
  visits.reserve(n);
  for (const std::size_t i : util::key_order(addresses))
    visits.push_back({i, items[i].ptr(), reinterpret_cast<PyObject*>(addresses[i])});
  addresses = {};

  // Each header is reduced by the grouper as it comes and dropped at once;
  // only the keywords the grouping reads are converted, the other keys
  // merely checked to be str.
  group::SeriesGrouper grouper(group_by_tags, split_localizer);
  grouper.reserve(n);
  const std::span<const std::string> keywords = grouper.keywords();
  std::vector<nb::object> keys;
  keys.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    PyObject* key = to_str(keyword).release().ptr();
    PyUnicode_InternInPlace(&key);
    keys.push_back(nb::steal(key));
  }
  std::vector<header::DicomValue> values(keywords.size());
  std::vector<const header::DicomValue*> found(keywords.size());
  std::vector<bool> held(keywords.size(), false);  // some header has the keyword

  for (std::size_t k = 0; k < n; ++k) {
    // The pair and its header a few visits ahead, then its path once the
    // pair should have arrived. Prefetches never fault, so a pointer that
    // is not what it seems costs nothing.
    if (k + 8 < n) {
      __builtin_prefetch(visits[k + 8].pair);
      __builtin_prefetch(visits[k + 8].header);
    }
    if (k + 4 < n && PyTuple_CheckExact(visits[k + 4].pair) && PyTuple_Size(visits[k + 4].pair) == 2)
      __builtin_prefetch(PyTuple_GetItem(visits[k + 4].pair, 0));
    const std::size_t i = visits[k].position;
    Item item = [&] {
      try {
        return checked_item(visits[k].pair, i, function, name);
      } catch (const nb::python_error&) {
        // Name the first bad item in input order, as a walk in that order would.
        for (std::size_t j = 0; j < i; ++j) checked_item(items[j], j, function, name);
        throw;
      }
    }();
    if (item.held_path.is_valid()) {
      path_of[i] = item.path;
      list_paths.push_back(std::move(item.held_path));
    }
    for (std::size_t v = 0; v < keys.size(); ++v) {
      found[v] = nullptr;
      nb::object value = dict_value(item.dict, keys[v]);
      if (!value.is_valid()) continue;
      values[v] = from_python(value);
      found[v] = &values[v];
      held[v] = true;
    }
    grouper.add_at(i, found);
  }

  warn_missing_keys(grouper, held, n, group_by_tags, function);
  const std::vector<group::IndexGroup> groups = grouper.finish();
  nb::list out;
  for (const group::IndexGroup& g : groups) {
    PyGroup group{{}, g.is_localizer};
    group.paths.reserve(g.members.size());
    for (const std::size_t member : g.members) group.paths.push_back(nb::borrow(path_of[member]));
    out.append(nb::cast(std::move(group)));
  }
  return out;
}

namespace {

// A group from what its __reduce__ gives: a list (or tuple) of str paths
// and the localizer flag.
PyGroup group_from(nb::handle paths, nb::handle is_localizer) {
  constexpr std::string_view function = "_dcm_group";
  PyObject* p = paths.ptr();
  const bool list = PyList_Check(p);
  if (!list && !PyTuple_Check(p))
    argument_error(function, "paths", fmt::format("must be a list of str, not {}", type_name_of(paths)));
  if (!PyBool_Check(is_localizer.ptr()))
    argument_error(function, "is_localizer", fmt::format("must be bool, not {}", type_name_of(is_localizer)));
  const Py_ssize_t n = list ? PyList_Size(p) : PyTuple_Size(p);
  PyGroup group{{}, is_localizer.ptr() == Py_True};
  group.paths.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::handle path = list ? PyList_GetItem(p, i) : PyTuple_GetItem(p, i);
    if (!PyUnicode_Check(path.ptr()))
      argument_error(function, "paths", fmt::format("must be a list of str; item {} is {}", i, type_name_of(path)));
    group.paths.push_back(nb::borrow(path));
  }
  return group;
}

}  // namespace

void register_group_series(nb::module_& dcm) {
  nb::class_<PyGroup> type(dcm, "DCMGroup");
  // Private, outside __all__: what a pickled group is rebuilt by, reachable
  // by module and name as pickle wants while the class itself is not.
  dcm.def("_dcm_group", &group_from, nb::arg("paths").none(), nb::arg("is_localizer").none(),
          nb::sig("def _dcm_group(paths: list[str], is_localizer: bool) -> DCMGroup"));
  type.def_prop_ro("paths", &paths_list)
      .def_prop_ro("is_localizer", [](const PyGroup& g) { return g.is_localizer; })
      .def("__repr__",
           [](const PyGroup& g) {
             return to_str(fmt::format("DCMGroup(paths={}, is_localizer={})", repr_of(paths_list(g)),
                                       g.is_localizer ? "True" : "False"));
           })
      .def(
          "__eq__",
          [](const PyGroup& a, nb::handle other) -> nb::object {
            if (!nb::isinstance<PyGroup>(other)) return nb::borrow(Py_NotImplemented);
            const PyGroup& b = nb::cast<const PyGroup&>(other);
            if (a.is_localizer != b.is_localizer || a.paths.size() != b.paths.size()) return nb::bool_(false);
            for (std::size_t i = 0; i < a.paths.size(); ++i)
              if (!a.paths[i].equal(b.paths[i])) return nb::bool_(false);
            return nb::bool_(true);
          },
          nb::sig("def __eq__(self, other: object, /) -> bool"))
      .def("__hash__",
           [](const PyGroup& g) {
             PyObject* paths = PySequence_Tuple(paths_list(g).ptr());
             if (!paths) throw nb::python_error();
             return nb::hash(nb::make_tuple(nb::steal(paths), g.is_localizer));
           })
      .def("__reduce__", [make = nb::object(dcm.attr("_dcm_group"))](const PyGroup& g) {
        return nb::make_tuple(make, nb::make_tuple(paths_list(g), nb::bool_(g.is_localizer)));
      });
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
                         fmt::format("must be bool, not {}", type_name_of(split_localizer)));
        return group_series_objects(path_meta_pairs, tags, split_localizer.ptr() == Py_True, "group_series",
                                    "path_meta_pairs");
      },
      nb::arg("path_meta_pairs").none(), nb::arg("group_by_tags").none(), nb::arg("split_localizer").none(),
      nb::sig("def group_series(path_meta_pairs: typing.Sequence[tuple[str, dict[str, typing.Any]]], "
              "group_by_tags: typing.Sequence[str], split_localizer: bool) -> list[DCMGroup]"));
  add_to_all(dcm, "group_series");
}

}  // namespace kiv::py
