// create_dcm_as_bytes: a Part 10 file from a dict of tag names and values.
#include "dcm/register.hpp"

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/header/create_from_values.hpp"

namespace kiv::py {

void register_create_dcm_as_bytes(nb::module_& dcm) {
  dcm.def(
      "create_dcm_as_bytes",
      [](nb::handle tags) {
        // header_arg checks the argument first; an empty result from to_create_mapping means some
        // value has no supported conversion, and that becomes the ValueError below.
        auto mapping = header::to_create_mapping(header_arg(tags, "create_dcm_as_bytes", "tags"));
        if (!mapping) raise(PyExc_ValueError, "Unsupported value type");
        auto bytes = dicom::create_dcm_as_bytes(*mapping);
        // Only the engine's own failures become RuntimeError, with its text after the prefix;
        // unmappable input stays a ValueError.
        if (!bytes) raise(PyExc_RuntimeError, "Failed to create DCM: {}", bytes.error());
        return nb::bytes(bytes->data(), bytes->size());
      },
      nb::arg("tags").none(),
      nb::sig("def create_dcm_as_bytes(tags: dict[str, typing.Any]) -> bytes"));
  add_to_all(dcm, "create_dcm_as_bytes");
}

}  // namespace kiv::py
