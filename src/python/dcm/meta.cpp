// get_kiv_meta: a header dict in, the platform's metadata as a dict of str out.
#include "dcm/register.hpp"

#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/meta/field_access.hpp"
#include "kiv/meta/kiv_meta.hpp"

namespace kiv::py {
namespace {

// The header as a map of the keywords get_kiv_meta reads. Every key is
// checked to be str, but only those values are converted: headers from
// parse_header carry lists (positions, orientations) that would only be
// converted to be ignored.
header::HeaderMap header_map(nb::handle header) {
  check_header_arg(header, "get_kiv_meta", "header");
  // The keywords as str objects, made once: lookups then cost a hash probe.
  // Kept for the life of the process, like the interned names they are.
  static const std::vector<PyObject*> keys = [] {
    std::vector<PyObject*> out;
    for (std::string_view keyword : meta::KIV_META_KEYWORDS) {
      PyObject* key = to_str(keyword).release().ptr();
      PyUnicode_InternInPlace(&key);
      out.push_back(key);
    }
    return out;
  }();
  header::HeaderMap map;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    nb::object value = dict_value(header, keys[k]);
    if (value.is_valid()) map.insert_or_assign(std::string(meta::KIV_META_KEYWORDS[k]), from_python(value));
  }
  return map;
}

nb::dict meta_dict(const meta::MetaMap& meta) {
  nb::dict out;
  for (const auto& [key, value] : meta)
    if (PyDict_SetItem(out.ptr(), to_str(key).ptr(), to_str(value).ptr()) != 0) throw nb::python_error();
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
      nb::arg("header").none(), nb::arg("_mappings").none() = nb::none(),
      nb::sig("def get_kiv_meta(header: dict[str, typing.Any], _mappings: typing.Sequence[str] | None = None) "
              "-> dict[str, str]"));
  add_to_all(dcm, "get_kiv_meta");
}

}  // namespace kiv::py
