// the DeidProfile class.
#include "dcm/register.hpp"

namespace kiv::py {

void register_deid_profile(nb::module_&) {}

}  // namespace kiv::py
