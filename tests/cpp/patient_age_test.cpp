/*
 * Checks how set_patient_age_from_birth_date writes PatientAge as AS text from PatientBirthDate
 * and StudyDate, falling back to SeriesDate, and how patient_age_text picks the unit. Each case
 * starts with an age already set, so any case whose age cannot be worked out shows up as that age
 * left in place, while the call still succeeds. With no unit given, days are used while the count
 * fits three digits, then months, then years. A given unit moves up the same way once its count
 * passes 999.
 */
#include "kiv/deid/patient_age.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kiv/deid/target.hpp"
#include "kiv/header/element_value.hpp"

namespace kiv::deid {
namespace {

using dicom::Tag;
using dicom::VR;

// These are the tag numbers of the three dates the age is worked from and of the element it is
// written to.
constexpr Tag kStudyDate{0x0008, 0x0020};
constexpr Tag kSeriesDate{0x0008, 0x0021};
constexpr Tag kPatientBirthDate{0x0010, 0x0030};
constexpr Tag kPatientAge{0x0010, 0x1010};

using Values = std::optional<std::vector<std::string>>;  // none: no element

// A study date that is absent, empty or multi-valued gives way to the series date, but a malformed
// one does not: "2020XX01" leaves the age unchanged even though a good series date is present.
// Spaces around dates are ignored. A birth date that is absent, empty, dashed or multi-valued
// leaves the age alone. Months are counted by calendar month alone, so 15 January to 1 March is
// 002M.
TEST(PatientAge, FromTheBirthDateAndTheStudyOrSeriesDate) {
  struct Case {
    Values birth, study, series;
    std::optional<AgeUnit> unit;
    const char* expected;  // PatientAge afterwards; "099Y" is the age it had
  };
  const std::optional<AgeUnit> none;
  const Case cases[] = {
      {Values({"20200115"}), Values({"20200301"}), std::nullopt, none, "046D"},
      {Values({"20200115"}), Values({"20200301"}), std::nullopt, AgeUnit::Days, "046D"},
      {Values({"20200115"}), Values({"20200301"}), std::nullopt, AgeUnit::Months, "002M"},
      {Values({"20200115"}), Values({"20200301"}), std::nullopt, AgeUnit::Years, "000Y"},
      {Values({"19500601"}), Values({"20240531"}), std::nullopt, none, "887M"},
      {Values({"19300601"}), Values({"20240531"}), std::nullopt, none, "093Y"},
      {Values({"19300601"}), Values({"20240531"}), std::nullopt, AgeUnit::Months, "093Y"},
      {Values({"19300601"}), Values({"20240601"}), std::nullopt, AgeUnit::Years, "094Y"},
      {Values({"20200101"}), Values({"20220926"}), std::nullopt, none, "999D"},
      {Values({"20200101"}), Values({"20220927"}), std::nullopt, none, "032M"},
      {Values({"20200115"}), Values({"20200115"}), std::nullopt, none, "000D"},
      {Values({" 20200115 "}), Values({"20200301 "}), std::nullopt, none, "046D"},
      {Values({"20200115"}), std::nullopt, Values({"20200301"}), none, "046D"},
      {Values({"20200115"}), Values(std::in_place), Values({"20200301"}), none, "046D"},
      {Values({"20200115"}), Values({"20200201", "20200202"}), Values({"20200301"}), none, "046D"},
      {Values({"20200115"}), Values({"2020XX01"}), Values({"20200301"}), none, "099Y"},
      {Values({"20200115"}), std::nullopt, std::nullopt, none, "099Y"},
      {Values({"20200115"}), std::nullopt, Values({"20200230"}), none, "099Y"},
      {std::nullopt, Values({"20200301"}), std::nullopt, none, "099Y"},
      {Values(std::in_place), Values({"20200301"}), std::nullopt, none, "099Y"},
      {Values({"2020-01-15"}), Values({"20200301"}), std::nullopt, none, "099Y"},
      {Values({"20200115", "20200116"}), Values({"20200301"}), std::nullopt, none, "099Y"},
      // No AS spelling: a birth after the study, an age past 999 years.
      {Values({"20200302"}), Values({"20200301"}), std::nullopt, none, "099Y"},
      {Values({"00010101"}), Values({"20200301"}), std::nullopt, none, "099Y"},
  };
  for (const Case& c : cases) {
    dicom::DataSet ds;
    // Seeding 099Y makes "left unchanged" visible in expected. The success check below means that
    // missing or bad dates are not an error.
    ASSERT_TRUE(put_value(ds, kPatientAge, VR::AS, std::vector<std::string>{"099Y"}));
    // nullopt writes no element at all, while an engaged empty vector is still passed to
    // put_value, which covers empty dates.
    for (auto [tag, values] : {std::pair{kPatientBirthDate, &c.birth}, std::pair{kStudyDate, &c.study},
                               std::pair{kSeriesDate, &c.series}})
      if (*values) {
        ASSERT_TRUE(put_value(ds, tag, VR::DA, **values));
      }
    const auto done = set_patient_age_from_birth_date(ds, c.unit);
    const auto age = header::get_dcm_value(ds, kPatientAge);
    ASSERT_TRUE(done && age) << (c.birth ? c.birth->front() : "-");
    EXPECT_EQ(age->to_text(), c.expected)
        << "birth " << (c.birth && !c.birth->empty() ? c.birth->front() : "-") << ", study "
        << (c.study && !c.study->empty() ? c.study->front() : "-") << ", series "
        << (c.series && !c.series->empty() ? c.series->front() : "-");
  }
}

// Without a prior age, the element is created with VR AS. SeriesDate alone serves as the reference
// date, and Months gives 002M from 15 January to 1 March.
TEST(PatientAge, WritesAnAgeWhereThereWasNone) {
  dicom::DataSet ds;
  ASSERT_TRUE(put_value(ds, kPatientBirthDate, VR::DA, std::vector<std::string>{"20200115"}));
  ASSERT_TRUE(put_value(ds, kSeriesDate, VR::DA, std::vector<std::string>{"20200301"}));
  ASSERT_TRUE(set_patient_age_from_birth_date(ds, AgeUnit::Months));
  const dicom::Element* age = ds.find(kPatientAge);
  ASSERT_NE(age, nullptr);
  EXPECT_EQ(age->vr, VR::AS);
  EXPECT_EQ(age->value.view(), "002M");
}

// patient_age_text is called directly on util::Date values, so ages beyond any AS spelling come
// back as plain text. For example, 524287 years prints with six digits, even when Days is asked
// for.
TEST(PatientAge, UnitsAcrossTheWholeCalendar) {
  struct Case {
    std::int64_t by, bm, bd, ry, rm, rd;
    std::optional<AgeUnit> unit;
    const char* expected;
  };
  // A 29 February birthday counts a year only on 1 March of a common year. A month counts from 31
  // January to 1 February, because days are ignored. 31 December 1999 to 31 March 2083 is 84·12−9
  // = 999 months, so it stays 999M. One day later it is 1000 months, which moves up to 083Y, since
  // 1 April falls before 31 December.
  static const Case kCases[] = {
      {-262144, 1, 1, 262143, 12, 31, std::nullopt, "524287Y"},
      {-262144, 1, 1, 262143, 12, 31, AgeUnit::Days, "524287Y"},
      {2000, 2, 29, 2001, 2, 28, AgeUnit::Years, "000Y"},
      {2000, 2, 29, 2001, 3, 1, AgeUnit::Years, "001Y"},
      {2000, 1, 31, 2000, 2, 1, AgeUnit::Months, "001M"},
      {1999, 12, 31, 2083, 3, 31, AgeUnit::Months, "999M"},
      {1999, 12, 31, 2083, 4, 1, AgeUnit::Months, "083Y"},
  };
  for (const Case& c : kCases) {
    const auto birth = util::Date::from_ymd(c.by, c.bm, c.bd);
    const auto reference = util::Date::from_ymd(c.ry, c.rm, c.rd);
    ASSERT_TRUE(birth && reference) << c.by << " " << c.ry;
    EXPECT_EQ(patient_age_text(*birth, *reference, c.unit), c.expected) << c.by << "-" << c.bm << "-" << c.bd
                                                                         << " to " << c.ry << "-" << c.rm << "-"
                                                                         << c.rd;
  }
}

}  // namespace
}  // namespace kiv::deid
