/*
 * Implements Context's operations by passing the stored settings to the component that does the
 * work: include_tags to header parsing, stop_at_tags and max_size to reading, and group_by_tags
 * and split_localizer to grouping. De-identification and renaming go through the optional profile.
 * Without a profile, de-identifying fails with kNoProfile, renaming gives no new name, and the
 * file filter accepts every name. deid_profile is the only member here that changes the context.
 */
#include "kiv/context/context.hpp"

#include "kiv/deid/filename.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/meta/field_access.hpp"
#include "kiv/meta/kiv_meta.hpp"

namespace kiv::context {
Result<void> Context::deid_profile(std::string_view yaml) {
  auto loaded = deid::DeidProfile::from_yaml(yaml);
  // The loader's error is turned into its text, and the early return leaves any earlier profile in
  // place.
  if (!loaded) return fail(loaded.error().to_string());
  profile = std::move(*loaded);
  return {};
}

Result<header::HeaderMap> Context::parse_header(std::string_view bytes) const {
  return header::parse_header(bytes, include_tags);
}

meta::MetaData Context::get_kiv_meta(const header::HeaderMap& header) const {
  // A header the extraction cannot read gives no fields rather than an error.
  meta::MetaMap fields = meta::get_kiv_meta(meta::HeaderFieldAccess(header)).value_or(meta::MetaMap{});
  meta::MetaData out;
  for (auto& [key, value] : fields) out.setdefault(key, meta::JsonValue(std::move(value)));
  return out;
}

std::vector<group::DCMGroup> Context::group_series(
    std::span<const std::pair<std::string, group::Header>> pairs) const {
  return group::group_series(pairs, group_by_tags, split_localizer);
}

Result<std::string> Context::read_until_pixels(util::ByteSource& file) const {
  return dicom::read_until_pixels(file, stop_at_tags, max_size);
}

Result<std::string> Context::deid_header(std::string_view bytes) const {
  if (!profile) return fail(std::string(kNoProfile));
  return profile->deid_dcm(bytes);
}

Result<std::pair<std::string, deid::DeidReport>> Context::deid_header_with_report(std::string_view bytes) const {
  if (!profile) return fail(std::string(kNoProfile));
  return profile->deid_dcm_with_report(bytes);
}

Result<std::optional<std::string>> Context::rename_file(std::string_view filename, std::string_view bytes) const {
  const deid::DicomSectionV1* section = profile ? profile->dicom() : nullptr;
  // A profile without a DICOM section gives nullopt, the same answer as having no profile, rather
  // than an error.
  if (!section) return std::optional<std::string>();
  return deid::rename_file(*section, filename, bytes);
}

bool Context::matches_file_filter(std::string_view filename) const {
  const deid::DicomSectionV1* section = profile ? profile->dicom() : nullptr;
  if (!section) return true;
  // Only the section's file_filter decides; the second argument is passed default-constructed.
  return deid::matches_file_filter(section->file_filter, {}, filename);
}

bool Context::is_dcm_filename(std::string_view filename) { return deid::is_dcm_filename(filename); }

}  // namespace kiv::context
