#include "kiv/deid/patient_age.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kiv/deid/target.hpp"
#include "kiv/header/element_value.hpp"
#include "kiv/util/strftime.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

constexpr dicom::Tag kStudyDate{0x0008, 0x0020};
constexpr dicom::Tag kSeriesDate{0x0008, 0x0021};
constexpr dicom::Tag kPatientBirthDate{0x0010, 0x0030};
constexpr dicom::Tag kPatientAge{0x0010, 0x1010};

// The element's value when it is a single text.
std::optional<std::string> single_text(const dicom::DataSet& dataset, dicom::Tag tag) {
  const auto value = header::get_dcm_value(dataset, tag);
  if (!value) return std::nullopt;
  if (const auto* text = value->get_if<std::string>()) return *text;
  return std::nullopt;
}

std::optional<util::Date> read_date(std::string_view text) {
  const auto date = util::parse_date(util::trim(text), "%Y%m%d");
  if (!date) return std::nullopt;
  return *date;
}

}  // namespace

std::string patient_age_text(const util::Date& birth, const util::Date& reference,
                             std::optional<AgeUnit> unit) {
  // Calendar years fit in 32 bits and days in fewer than 2e8: no overflow.
  const std::int64_t days = reference.days() - birth.days();
  const std::int64_t year_span = std::int64_t{reference.year()} - birth.year();
  const std::int64_t months =
      year_span * 12 + (static_cast<std::int64_t>(reference.month()) - static_cast<std::int64_t>(birth.month()));
  const bool before_birthday = reference.month() < birth.month() ||
                               (reference.month() == birth.month() && reference.day() < birth.day());
  const std::int64_t years = year_span - (before_birthday ? 1 : 0);

  const AgeUnit chosen = unit.value_or(AgeUnit::Days);
  if (chosen == AgeUnit::Days && days <= 999) return fmt::format("{:0>3}D", days);
  if (chosen != AgeUnit::Years && months <= 999) return fmt::format("{:0>3}M", months);
  return fmt::format("{:0>3}Y", years);
}

Result<void> set_patient_age_from_birth_date(dicom::DataSet& dataset, std::optional<AgeUnit> unit) {
  const auto birth_text = single_text(dataset, kPatientBirthDate);
  if (!birth_text) return {};
  const auto birth = read_date(*birth_text);
  if (!birth) return {};
  // A StudyDate that is there but unreadable does not hand over to SeriesDate.
  auto reference_text = single_text(dataset, kStudyDate);
  if (!reference_text) reference_text = single_text(dataset, kSeriesDate);
  if (!reference_text) return {};
  const auto reference = read_date(*reference_text);
  if (!reference) return {};
  // A birth after the reference date, or an age past 999 years, has no AS
  // spelling ("-46D", "2023Y"): the element is left as it was.
  if (*reference < *birth) return {};
  const std::vector<std::string> age{patient_age_text(*birth, *reference, unit)};
  if (age.front().size() != 4) return {};
  return put_value(dataset, kPatientAge, dicom::VR::AS, age);
}

}  // namespace kiv::deid
