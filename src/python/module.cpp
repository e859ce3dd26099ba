// The extension module: kiv_file_rs holds only the submodule dcm, which is
// also registered in sys.modules so that `import kiv_file_rs.dcm` works.
#include <nanobind/nanobind.h>

#include "dcm/register.hpp"

namespace nb = nanobind;

namespace kiv::py {

void add_to_all(nb::module_& module, const char* name) {
  if (!nb::hasattr(module, "__all__")) module.attr("__all__") = nb::list();
  nb::borrow<nb::list>(module.attr("__all__")).append(nb::str(name));
}

// Functions of the type of `function` pickle by reference, by module and
// qualified name, as Python's own builtin functions do, so that they can be
// handed to worker processes. The type is nanobind's, shared with other
// nanobind modules of the process; a reducer someone else registered for it
// is left alone.
void pickle_by_reference(nb::handle function) {
  nb::module_ copyreg = nb::module_::import_("copyreg");
  nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(function.ptr()));
  if (PyMapping_HasKey(copyreg.attr("dispatch_table").ptr(), type.ptr())) return;
  copyreg.attr("pickle")(type, nb::cpp_function([](nb::handle f) { return f.attr("__qualname__"); }));
}

}  // namespace kiv::py

NB_MODULE(kiv_file_rs, m) {
  nb::module_ dcm = m.def_submodule("dcm");
  nb::module_::import_("sys").attr("modules")["kiv_file_rs.dcm"] = dcm;
  // In the order of __all__.
  kiv::py::register_parse_header(dcm);
  kiv::py::register_parse_header_full(dcm);
  kiv::py::register_get_kiv_meta(dcm);
  kiv::py::register_read_until_pixels(dcm);
  kiv::py::register_is_dicom_part10(dcm);
  kiv::py::register_group_series(dcm);
  kiv::py::register_create_dcm_as_bytes(dcm);
  kiv::py::register_context(dcm);
  kiv::py::register_deid_profile(dcm);
  kiv::py::pickle_by_reference(dcm.attr("parse_header"));                    // functions
  kiv::py::pickle_by_reference(dcm.attr("DeidProfile").attr("validate"));    // methods
  kiv::py::add_to_all(m, "dcm");
}
