// Context: one set of settings through which every operation is reached, so
// that an ingest parses, reads, groups, de-identifies and renames with the
// same choices throughout. It holds settings only; each operation hands them
// to the component that does the work.
//
//   context::Context ctx;
//   ctx.include_tags = {"Modality"};
//   KIV_CHECK(ctx.deid_profile(yaml));                 // "YAML parse error: ..." on failure
//   auto header = ctx.parse_header(bytes);             // default attributes + Modality
//   auto out = ctx.deid_header(bytes);                 // "No de-identification profile configured"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/deid/profile.hpp"
#include "kiv/deid/report.hpp"
#include "kiv/dicom/tag.hpp"
#include "kiv/group/group_series.hpp"
#include "kiv/header/parse_header.hpp"
#include "kiv/meta/metadata.hpp"
#include "kiv/util/byte_source.hpp"
#include "kiv/util/result.hpp"

namespace kiv::context {

// Why de-identifying fails on a context without a profile.
inline constexpr std::string_view kNoProfile = "No de-identification profile configured";

class Context {
 public:
  std::optional<std::uint64_t> max_size;           // read_until_pixels; its own default when absent
  std::optional<deid::DeidProfile> profile;
  std::vector<dicom::Tag> stop_at_tags;            // read_until_pixels adds the pixel data tags
  std::vector<std::string> include_tags;           // parse_header, beside the default attributes
  std::vector<std::string> group_by_tags;          // group_series; its default when empty
  bool split_localizer = true;

  // Loads `yaml` and replaces the profile; on failure the profile stays and
  // the error is the loader's text ("YAML parse error: {}", "Unsupported
  // profile version: {}").
  Result<void> deid_profile(std::string_view yaml);

  Result<header::HeaderMap> parse_header(std::string_view bytes) const;
  // The platform metadata of `header`, normalised field by field.
  meta::MetaData get_kiv_meta(const header::HeaderMap& header) const;
  std::vector<group::DCMGroup> group_series(std::span<const std::pair<std::string, group::Header>> pairs) const;
  Result<std::string> read_until_pixels(util::ByteSource& file) const;

  Result<std::string> deid_header(std::string_view bytes) const;
  Result<std::pair<std::string, deid::DeidReport>> deid_header_with_report(std::string_view bytes) const;
  // nullopt: no new name (no profile, no DICOM section, or no rule matched).
  Result<std::optional<std::string>> rename_file(std::string_view filename, std::string_view bytes) const;
  // True without a profile or a DICOM section.
  bool matches_file_filter(std::string_view filename) const;
  static bool is_dcm_filename(std::string_view filename);
};

}  // namespace kiv::context
