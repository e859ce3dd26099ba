// parse_header: DICOM bytes in, the flat header as a dict out.
#include "dcm/register.hpp"

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/header/parse_header.hpp"
#include "kiv/header/parse_header_full.hpp"

namespace kiv::py {

void register_parse_header(nb::module_& dcm) {
  dcm.def(
      "parse_header",
      [](nb::handle bytes, nb::handle include_tags) {
        const std::string_view data = bytes_arg(bytes, "parse_header", "bytes");
        auto tags = tag_list_arg(include_tags, "parse_header", "include_tags");
        auto header = header::parse_header(data, tags);
        if (!header) raise(PyExc_ValueError, "get_dcm_meta failed: {}", header.error());
        return to_python(*header);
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
        auto rows = header::parse_header_full(bytes_arg(bytes, "parse_header_full", "bytes"));
        if (!rows) raise(PyExc_ValueError, "parse_header_full failed: {}", rows.error());
        return to_python(*rows);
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
