// create_dcm_as_bytes: a Part 10 file from a dict of tag names and values.
#include "dcm/register.hpp"

namespace kiv::py {

void register_create_dcm_as_bytes(nb::module_&) {}

}  // namespace kiv::py
