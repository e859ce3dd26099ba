// group_series and the DCMGroup objects it returns.
#include "dcm/group.hpp"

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

// Only the keywords the grouping reads are converted; the other keys are
// merely checked to be str.
group::Header read_header(PyObject* dict, const std::vector<std::string>& keywords,
                          const std::vector<nb::object>& keys, const char* function, const char* name,
                          Py_ssize_t item) {
  // The interpreter knows in O(1) when a dict holds only str keys; walk the
  // keys only to name the offender.
  if (!PyArg_ValidateKeywordArguments(dict)) {
    PyErr_Clear();
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value))
      if (!PyUnicode_Check(key))
        argument_error(function, name,
                       fmt::format("item {}: the header must have str keys, not {}", item, Py_TYPE(key)->tp_name));
  }
  group::Header header;
  header.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    PyObject* found = PyDict_GetItemWithError(dict, keys[k].ptr());
    if (!found) {
      PyErr_Clear();  // a str subclass key whose __eq__ fails: treat as absent
      continue;
    }
    nb::object held = nb::borrow(found);  // conversion may run Python code
    header.emplace_back(keywords[k], from_python(held));
  }
  return header;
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
  nb::object items = nb::steal(PySequence_Tuple(arg));
  if (!items.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());

  const std::vector<std::string> keywords = group::keywords_read(group_by_tags);
  std::vector<nb::object> keys;
  keys.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    PyObject* key = PyUnicode_FromStringAndSize(keyword.data(), static_cast<Py_ssize_t>(keyword.size()));
    if (!key) throw nb::python_error();
    PyUnicode_InternInPlace(&key);
    keys.push_back(nb::steal(key));
  }

  std::vector<nb::object> paths;
  std::vector<group::Header> headers;
  paths.reserve(static_cast<std::size_t>(n));
  headers.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyTuple_GET_ITEM(items.ptr(), i);
    const bool two = (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2) ||
                     (PyList_Check(pair) && PyList_GET_SIZE(pair) == 2);
    if (!two) {
      const std::string what = PyTuple_Check(pair) || PyList_Check(pair)
                                   ? fmt::format("a {} of {} items", Py_TYPE(pair)->tp_name, PySequence_Size(pair))
                                   : Py_TYPE(pair)->tp_name;
      argument_error(function, name, fmt::format("item {} must be a (str, dict) pair, not {}", i, what));
    }
    const bool tuple = PyTuple_Check(pair);
    nb::object path = nb::borrow(tuple ? PyTuple_GET_ITEM(pair, 0) : PyList_GET_ITEM(pair, 0));
    nb::object dict = nb::borrow(tuple ? PyTuple_GET_ITEM(pair, 1) : PyList_GET_ITEM(pair, 1));
    if (!PyUnicode_Check(path.ptr()))
      argument_error(function, name,
                     fmt::format("item {}: the path must be str, not {}", i, Py_TYPE(path.ptr())->tp_name));
    if (!PyDict_Check(dict.ptr()))
      argument_error(function, name,
                     fmt::format("item {}: the header must be a dict, not {}", i, Py_TYPE(dict.ptr())->tp_name));
    headers.push_back(read_header(dict.ptr(), keywords, keys, function, name, i));
    paths.push_back(std::move(path));
  }

  std::vector<const group::Header*> refs;
  refs.reserve(headers.size());
  for (const group::Header& h : headers) refs.push_back(&h);
  const std::vector<group::IndexGroup> groups = group::group_series_indices(refs, group_by_tags, split_localizer);

  nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(groups.size())));
  if (!out.is_valid()) throw nb::python_error();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::size_t>& members = groups[g].members;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(members.size()));
    if (!list) throw nb::python_error();
    nb::object held = nb::steal(list);
    for (std::size_t k = 0; k < members.size(); ++k)
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), paths[members[k]].inc_ref().ptr());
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
