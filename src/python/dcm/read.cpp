// read_until_pixels and is_dicom_part10: the module's two file readers.
#include "dcm/register.hpp"

namespace kiv::py {

void register_read_until_pixels(nb::module_&) {}
void register_is_dicom_part10(nb::module_&) {}

}  // namespace kiv::py
