// The patient's age recomputed from the birth date: PatientAge (AS) from
// PatientBirthDate and StudyDate (else SeriesDate), in days, months or years.
//
//   KIV_CHECK(deid::set_patient_age_from_birth_date(dataset, std::nullopt));
//   // birth 20200115, study 20200301: PatientAge "046D"
//   deid::patient_age_text(birth, study, deid::AgeUnit::Months);   // "002M"
#pragma once

#include <optional>
#include <string>

#include "kiv/deid/profile_units.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/util/datetime.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// The age at `reference` in `unit`, falling to a coarser unit when the
// number passes 999 (days, then months, then years; none given: days).
// Months ignore the day of the month; years count only completed ones.
std::string patient_age_text(const util::Date& birth, const util::Date& reference,
                             std::optional<AgeUnit> unit);

// Writes PatientAge when the birth date and the reference date (StudyDate
// when it is one text, else SeriesDate) read as "%Y%m%d". Bad or missing
// dates leave the data set alone; only writing the element could fail.
Result<void> set_patient_age_from_birth_date(dicom::DataSet& dataset, std::optional<AgeUnit> unit);

}  // namespace kiv::deid
