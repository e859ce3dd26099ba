// One registration function per area of the dcm submodule; module.cpp calls
// them in the order the names appear in __all__.
#pragma once

#include <nanobind/nanobind.h>

namespace kiv::py {

namespace nb = nanobind;

// Appends `name` to the module's __all__ list.
void add_to_all(nb::module_& module, const char* name);

void register_parse_header(nb::module_& dcm);

}  // namespace kiv::py
