// get_kiv_meta: a header dict in, the platform's metadata as a dict of str out.
#include "dcm/register.hpp"

#include <algorithm>

#include "convert.hpp"
#include "kiv/meta/field_access.hpp"
#include "kiv/meta/kiv_meta.hpp"

namespace kiv::py {
namespace {

bool is_read_keyword(std::string_view key) {
  return std::find(meta::KIV_META_KEYWORDS.begin(), meta::KIV_META_KEYWORDS.end(), key) !=
         meta::KIV_META_KEYWORDS.end();
}

// The header as a map. Every key is checked, but only the values get_kiv_meta
// can read are converted: headers from parse_header carry lists (positions,
// orientations) that would only be converted to be ignored.
header::HeaderMap header_map(nb::handle header) {
  // Refusals go through header_arg so that the message is the one every
  // header argument gets.
  if (!PyDict_Check(header.ptr())) header_arg(header, "get_kiv_meta", "header");
  header::HeaderMap map;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(header.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) header_arg(header, "get_kiv_meta", "header");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) {
      // Not UTF-8 (lone surrogates): no keyword we read.
      PyErr_Clear();
      continue;
    }
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    if (is_read_keyword(name)) map.insert_or_assign(std::string(name), from_python(value));
  }
  return map;
}

nb::dict meta_dict(const meta::MetaMap& meta) {
  nb::dict out;
  auto text = [](const std::string& s) {
    nb::object o = nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    if (!o.is_valid()) throw nb::python_error();
    return o;
  };
  for (const auto& [key, value] : meta)
    if (PyDict_SetItem(out.ptr(), text(key).ptr(), text(value).ptr()) != 0) throw nb::python_error();
  return out;
}

}  // namespace

void register_get_kiv_meta(nb::module_& dcm) {
  dcm.def(
      "get_kiv_meta",
      [](nb::handle header, nb::handle mappings) {
        header::HeaderMap map = header_map(header);
        // Accepted for the callers' sake; it has no meaning yet.
        (void)tag_list_arg(mappings, "get_kiv_meta", "_mappings");
        auto meta = meta::get_kiv_meta(meta::HeaderFieldAccess(map));
        if (!meta) raise(PyExc_ValueError, "get_kiv_meta failed: {}", meta.error());
        return meta_dict(*meta);
      },
      nb::arg("header"), nb::arg("_mappings").none() = nb::none(),
      nb::sig("def get_kiv_meta(header: dict[str, typing.Any], _mappings: typing.Sequence[str] | None = None) "
              "-> dict[str, str]"));
  add_to_all(dcm, "get_kiv_meta");
}

}  // namespace kiv::py
