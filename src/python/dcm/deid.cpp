// DeidProfile: a loaded de-identification profile. Python cannot construct
// one directly, only load it from YAML; it holds the profile by value and
// offers no way to change it. It pickles as the call that loads its text.
#include "dcm/deid.hpp"

#include "dcm/register.hpp"

#include <string>

#include "convert.hpp"
#include "errors.hpp"
#include "kiv/deid/pipeline.hpp"
#include "kiv/deid/profile.hpp"

namespace kiv::py {
namespace {

// {"warnings": [...], "errors": [...]}, in that order.
nb::dict validation_report_to_pydict(const deid::ValidationReport& report) {
  nb::dict out;
  // Both lists are str, and warnings go in before errors, so the dict's key order is fixed.
  out["warnings"] = to_str_list(report.warnings);
  out["errors"] = to_str_list(report.errors);
  return out;
}

// An absent value becomes None, so a report row has all five keys even when a field had no value
// before or after.
nb::object optional_str(const std::optional<std::string>& text) {
  return text ? nb::object(to_str(*text)) : nb::none();
}

// A profile pickles as the text it was loaded from.
nb::str yaml_of(const deid::DeidProfile& profile) {
  // Only a profile that still holds its source text can pickle, because __reduce__ rebuilds it by
  // calling from_yaml with that text.
  if (!profile.has_yaml()) raise(PyExc_TypeError, "cannot pickle a DeidProfile that was not loaded from YAML text");
  return to_str(profile.yaml());
}

}  // namespace

// Gives one dict per report entry, in report order.
nb::list report_to_pydicts(const deid::DeidReport& report) {
  nb::list rows;
  for (const deid::DeidReportEntry& entry : report) {
    nb::dict row;
    row["path"] = to_str(entry.path);
    row["action"] = to_str(entry.action);
    row["selector"] = to_str(entry.selector);
    row["value_before"] = optional_str(entry.value_before);
    row["value_after"] = optional_str(entry.value_after);
    rows.append(row);
  }
  return rows;
}

nb::bytes to_bytes(const std::string& data) { return nb::bytes(data.data(), data.size()); }

// The engine calls this with the output size; it makes an uninitialised bytes object of that size,
// keeps it in bytes_, and returns that object's buffer for the engine to write into.
BytesOutput::BytesOutput()
    : allocate_([this](std::size_t size) -> char* {
        PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
        if (!made) return nullptr;  // MemoryError, raised by bytes()
        // bytes_ takes the new reference, so the returned buffer stays valid for as long as this
        // BytesOutput lives.
        bytes_ = nb::steal(made);
        return PyBytes_AsString(made);
      }) {}

nb::bytes BytesOutput::bytes() {
  // The pending error from a failed allocation is thrown before bytes_ is read, since bytes_ may
  // then be empty.
  if (PyErr_Occurred()) throw nb::python_error();
  // Returns another reference to the same object, so the written file is not copied.
  return nb::borrow<nb::bytes>(bytes_);
}

nb::object deid_call(const deid::DeidProfile& profile, std::string_view data, bool with_report,
                    std::string_view failed, deid::ReportRows rows) {
  BytesOutput out;
  deid::DeidReport report;
  // The report is passed only when with_report is set, and nullptr otherwise; rows is passed
  // through unchanged.
  auto done = profile.deid_dcm_into(data, with_report ? &report : nullptr, out.allocate(), rows);
  if (!done) {
    // A Python error set during the call, such as a failed allocation, wins over the engine's
    // message.
    if (PyErr_Occurred()) throw nb::python_error();
    if (failed.empty()) raise(PyExc_ValueError, done.error());
    raise(PyExc_ValueError, failed, done.error());
  }
  // Both returns go through bytes(), which also raises an allocation error that the engine did not
  // report as a failure.
  if (!with_report) return out.bytes();
  return nb::make_tuple(out.bytes(), report_to_pydicts(report));
}

void register_deid_profile(nb::module_& dcm) {
  nb::class_<deid::DeidProfile>(dcm, "DeidProfile", "")
      .def_static(
          "from_yaml",
          [](nb::handle yaml) {
            // text_arg checks that the argument is text; a parse failure becomes a ValueError
            // carrying the profile error's text.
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
      .def(
          "deid_dcm",
          [](const deid::DeidProfile& self, nb::handle bytes) {
            // No report, and the default ReportRows::Every; the empty template leaves engine
            // errors unprefixed.
            return deid_call(self, bytes_arg(bytes, "DeidProfile.deid_dcm", "bytes"), false, "");
          },
          nb::arg("bytes").none(), nb::sig("def deid_dcm(self, bytes: bytes) -> bytes"))
      .def(
          "deid_dcm_with_report",
          [](const deid::DeidProfile& self, nb::handle bytes) {
            // Same path as deid_dcm, but deid_call returns the (bytes, rows) tuple.
            return deid_call(self, bytes_arg(bytes, "DeidProfile.deid_dcm_with_report", "bytes"), true, "");
          },
          nb::arg("bytes").none(),
          nb::sig("def deid_dcm_with_report(self, bytes: bytes) -> tuple[bytes, list[dict[str, str | None]]]"),
          "Apply the profile and return `(result_bytes, report)`.\n"
          "\n"
          "`report` is a `list[dict]` with one entry per touched field.\n"
          "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.")
      .def_static(
          "schema",
          []() { return to_str(deid::DeidProfile::schema()); },
          nb::sig("def schema() -> str"))
      .def(
          "__reduce__",
          [](const deid::DeidProfile& self) {
            // Pickle stores the class's from_yaml and the source text, so unpickling loads the
            // profile again; yaml_of raises TypeError when there is no text.
            return nb::make_tuple(nb::type<deid::DeidProfile>().attr("from_yaml"), nb::make_tuple(yaml_of(self)));
          },
          nb::sig("def __reduce__(self) -> tuple[object, ...]"));
  add_to_all(dcm, "DeidProfile");
}

}  // namespace kiv::py
