// get_kiv_meta: a header dict in, the platform's metadata as a dict of str out.
#include "dcm/meta.hpp"

#include "dcm/register.hpp"

#include <algorithm>
#include <string_view>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/meta/field_access.hpp"
#include "kiv/meta/kiv_meta.hpp"

namespace kiv::py {
namespace {

bool is_read_keyword(std::string_view key) {
  return std::find(meta::KIV_META_KEYWORDS.begin(), meta::KIV_META_KEYWORDS.end(), key) !=
         meta::KIV_META_KEYWORDS.end();
}

// The header as a map of the keywords get_kiv_meta reads. Every key is
// checked to be str, but only those values are converted: headers from
// parse_header carry lists (positions, orientations) that would only be
// converted to be ignored. Each value is held while it is converted, since
// that may run Python code; such code changing the dict may make the walk
// miss or repeat a key, but never read freed memory.
}  // namespace

header::HeaderMap kiv_meta_header_arg(nb::handle header, std::string_view function, std::string_view name) {
  check_header_arg(header, function, name);
  header::HeaderMap map;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(header.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) continue;  // put there by a conversion, after the check
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) {
      // Not UTF-8 (lone surrogates): no keyword we read.
      clear_error();
      continue;
    }
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    if (!is_read_keyword(name)) continue;
    std::string keyword(name);
    nb::object held = nb::borrow(value);
    map.insert_or_assign(std::move(keyword), from_python(held));
  }
  return map;
}

nb::dict meta_dict(const meta::MetaMap& meta) {
  nb::dict out;
  for (const auto& [key, value] : meta)
    if (PyDict_SetItem(out.ptr(), to_str(key).ptr(), to_str(value).ptr()) != 0) throw nb::python_error();
  return out;
}

void register_get_kiv_meta(nb::module_& dcm) {
  dcm.def(
      "get_kiv_meta",
      [](nb::handle header, nb::handle mappings) {
        header::HeaderMap map = kiv_meta_header_arg(header, "get_kiv_meta", "header");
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
