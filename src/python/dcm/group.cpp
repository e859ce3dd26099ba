// group_series.
#include "dcm/register.hpp"

namespace kiv::py {

void register_group_series(nb::module_&) {}

}  // namespace kiv::py
