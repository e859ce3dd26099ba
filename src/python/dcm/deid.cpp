// DeidProfile: a loaded de-identification profile. Python cannot construct
// one directly, only load it from YAML; it holds the profile by value and
// offers no way to change it.
#include "dcm/register.hpp"

#include <string>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/deid/profile.hpp"

namespace kiv::py {
namespace {

// {"warnings": [...], "errors": [...]}, in that order.
nb::dict validation_report_to_pydict(const deid::ValidationReport& report) {
  nb::dict out;
  out["warnings"] = to_str_list(report.warnings);
  out["errors"] = to_str_list(report.errors);
  return out;
}

}  // namespace

void register_deid_profile(nb::module_& dcm) {
  nb::class_<deid::DeidProfile>(dcm, "DeidProfile", "")
      .def_static(
          "from_yaml",
          [](nb::handle yaml) {
            auto profile = deid::DeidProfile::from_yaml(text_arg(yaml, "DeidProfile.from_yaml", "yaml"));
            if (!profile) raise(PyExc_ValueError, profile.error().to_string());
            return std::move(*profile);
          },
          nb::arg("yaml").none(), nb::sig("def from_yaml(yaml: str) -> DeidProfile"))
      .def(
          "validate",
          [](const deid::DeidProfile& self) {
            return validation_report_to_pydict(self.validate());
          },
          nb::sig("def validate(self) -> dict[str, list[str]]"),
          "Returns a dict with `warnings: list[str]` and `errors: list[str]`.")
      .def_static(
          "validate_yaml",
          [](nb::handle yaml) {
            return validation_report_to_pydict(
                deid::DeidProfile::validate_yaml(text_arg(yaml, "DeidProfile.validate_yaml", "yaml")));
          },
          nb::arg("yaml").none(),
          nb::sig("def validate_yaml(yaml: str) -> dict[str, list[str]]"),
          "Validate raw profile YAML directly, without parsing it yourself first.")
      .def_static(
          "schema",
          []() { return to_str(deid::DeidProfile::schema()); },
          nb::sig("def schema() -> str"));
  add_to_all(dcm, "DeidProfile");
}

}  // namespace kiv::py
