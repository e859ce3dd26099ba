// get_kiv_meta.
#include "dcm/register.hpp"

namespace kiv::py {

void register_get_kiv_meta(nb::module_&) {}

}  // namespace kiv::py
