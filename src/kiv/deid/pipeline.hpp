// De-identifying one file with a profile's `dicom` section: read, recompute
// the patient's age, drop private elements, apply the field actions, drop
// undefined elements, write a Part 10 file. Optionally with the report.
//
//   auto out = deid::deid(section, input_bytes);        // Result<std::string>
//   auto [bytes, rows] = *deid::deid_with_report(section, input_bytes);
//
// The input is only read. The file meta information is written as read,
// except that a SOP class or instance UID the actions changed (or removed)
// in the data set is changed (or emptied) in the meta group too.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/deid/profile.hpp"
#include "kiv/deid/report.hpp"
#include "kiv/deid/resolve.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// What every file needs of a section's `fields`, worked out once: each
// entry's selector made ready and its text for report rows, in entry order.
// A DeidProfile keeps one beside its section.
struct PreparedSection {
  std::vector<PreparedSelector> selectors;
  std::vector<std::string> selector_texts;
  // Per entry, the one public tag it names when, in a file that holds that
  // tag nowhere, the entry cannot change anything: its action does nothing
  // to an absent element, and no entry of the section can put that element
  // in. Such an entry is passed over when the file lacks the tag and no
  // report row is wanted for it. nullopt for every other entry.
  std::vector<std::optional<dicom::Tag>> idle_unless_held;
};
std::shared_ptr<const PreparedSection> prepare_section(const DicomSectionV1& section);

Result<std::string> deid(const DicomSectionV1& section, std::string_view bytes);

// Memory for the new file, `size` bytes, from the caller (a Python bytes
// object, say), so that the file is written where it is wanted and its
// values copied once; nullptr when there is none to be had.
using Allocate = std::function<char*(std::size_t size)>;

// deid (and, with `report`, deid_with_report) written into what `allocate`
// gives. Fails with "Failed to write DICOM: Cannot allocate {} bytes" when
// it gives nothing. `prepared`, when given, is prepare_section(section).
// `rows` says which rows go to `report`.
Result<void> deid_into(const DicomSectionV1& section, std::string_view bytes, DeidReport* report,
                       const Allocate& allocate, const PreparedSection* prepared = nullptr,
                       ReportRows rows = ReportRows::Every);

// deid_into, with the new file handed to `emit` as pieces in order: the
// writer's own bytes and the long values (pixel data) borrowed from `bytes`,
// so that a caller writing a file copies them once. The pieces live until
// `emit` returns; its failure is the call's.
Result<void> deid_emit(const DicomSectionV1& section, std::string_view bytes, DeidReport* report, const Emit& emit,
                       const PreparedSection* prepared = nullptr, ReportRows rows = ReportRows::Every);

Result<std::pair<std::string, DeidReport>> deid_with_report(const DicomSectionV1& section, std::string_view bytes);

}  // namespace kiv::deid
