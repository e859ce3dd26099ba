// One registration function per entry of the dcm submodule; module.cpp calls
// them in the order the names appear in __all__.
#pragma once

#include <nanobind/nanobind.h>

namespace kiv::py {

namespace nb = nanobind;

// Appends `name` to the module's __all__ list.
void add_to_all(nb::module_& module, const char* name);

void register_parse_header(nb::module_& dcm);        // dcm/parse.cpp
void register_parse_header_full(nb::module_& dcm);   // dcm/parse.cpp
void register_get_kiv_meta(nb::module_& dcm);        // dcm/meta.cpp
void register_read_until_pixels(nb::module_& dcm);   // dcm/read.cpp
void register_is_dicom_part10(nb::module_& dcm);     // dcm/read.cpp
void register_group_series(nb::module_& dcm);        // dcm/group.cpp (and DCMGroup)
void register_create_dcm_as_bytes(nb::module_& dcm); // dcm/create.cpp
void register_context(nb::module_& dcm);              // dcm/context.cpp (class Context)
void register_deid_profile(nb::module_& dcm);        // dcm/deid.cpp (class DeidProfile)

}  // namespace kiv::py
