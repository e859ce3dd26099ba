// De-identification of any bytes with a profile that uses every pass and
// action: read, age, private removal, nested selectors, actions, undefined
// removal, the report, and the write; whatever comes out must read again.
#include "fuzz_common.hpp"
#include "kiv/deid/pipeline.hpp"
#include "kiv/deid/profile.hpp"
#include "kiv/dicom/reader.hpp"

namespace {

constexpr std::string_view kProfile = R"(
version: 1
dicom:
  patient-age-from-birthdate: true
  remove-private-tags: true
  recurse-sequence: true
  date-increment: -3.5
  jitter-date: true
  uid-prefix-fields: 2
  uid-suffix-fields: 0
  fields:
    - name: PatientName
      replace-with: ANON
    - name: PatientID
      hash: true
    - name: StudyInstanceUID
      hashuid: true
    - name: ReferencedSOPInstanceUID
      hashuid: true
    - name: StudyDate
      increment-date: true
    - name: AcquisitionDateTime
      increment-datetime: true
    - name: SliceThickness
      jitter: true
    - name: (0019,"GEMS_ACQU_01",02)
      replace-with: "7"
    - name: 60xx3000
      remove: true
    - name: PatientSex
      keep: true
)";

const kiv::deid::DicomSectionV1& section() {
  static const kiv::deid::DeidProfile profile = *kiv::deid::DeidProfile::from_yaml(kProfile);
  return *profile.dicom();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  auto out = deid::deid_with_report(section(), fuzz::as_text(data, size));
  if (!out) {
    fuzz::touch(out.error());
    return 0;
  }
  for (const deid::DeidReportEntry& row : out->second) {
    fuzz::touch(row.path);
    fuzz::touch(row.value_before.value_or(""));
    fuzz::touch(row.value_after.value_or(""));
  }
  // What we write, we read back.
  auto again = dicom::read_part10_strict(out->first);
  fuzz::check(again.has_value());
  fuzz::walk(again->dataset);
  return 0;
}
