/*
 * De-identifies one DICOM file. run reads the file, decodes sequences stored as UN and records the
 * SOP class and instance UIDs. It then runs the passes on the data set, carries any UID change
 * into the meta group, prepares a Part 10 writer and hands it to a sink. run_passes keeps a fixed
 * order: patient age, private-element removal, field actions, then undefined-element removal. The
 * sinks either write the whole file into memory the caller gives or emit it as pieces.
 * prepare_section does per-section work once so that a DeidProfile can reuse it across files;
 * without a dicom section, the profile passes the input bytes through unchanged.
 */
#include "kiv/deid/pipeline.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "kiv/deid/apply.hpp"
#include "kiv/deid/cleanup.hpp"
#include "kiv/deid/patient_age.hpp"
#include "kiv/deid/resolve.hpp"
#include "kiv/deid/target.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/dicom/un_sequence.hpp"
#include "kiv/dicom/writer.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

constexpr dicom::Tag kSOPClassUID{0x0008, 0x0016};
constexpr dicom::Tag kSOPInstanceUID{0x0008, 0x0018};

// Pass names, used as both the action and the selector in the rows for elements that the two
// removal passes drop.
constexpr std::string_view kRemovePrivateTags = "remove-private-tags";
constexpr std::string_view kRemoveUndefined = "remove-undefined";

// A UID element's text, "" when absent.
std::string uid_of(const dicom::DataSet& dataset, dicom::Tag tag) {
  const dicom::Element* e = dataset.find(tag);
  // Trailing padding is trimmed so that before and after compare by value; an absent element and
  // an empty one both read as "".
  return e ? std::string(util::trim_trailing_padding(e->value.view())) : std::string();
}

// These entries are never planned as actions; they only add report rows and count as defined.
bool is_kept_or_allowlisted(const FieldAction& entry) {
  return std::holds_alternative<KeepAction>(entry.kind) || std::holds_alternative<AllowlistEntry>(entry.kind);
}

// Whether the entry's action, on an element the data set lacks, neither
// fails nor changes anything. The date actions check their bounds first,
// and replacing may insert.
bool idle_on_absent(const FieldAction& entry, const DicomSectionV1& section) {
  if (const auto* replace = std::get_if<ReplaceWithAction>(&entry.kind))
    return !replace->replace_with_insert.value_or(section.replace_with_insert.value_or(true));
  return !std::holds_alternative<IncrementDateAction>(entry.kind) &&
         !std::holds_alternative<IncrementDatetimeAction>(entry.kind);
}

void add_removal_rows(const RemovalRecord& removed, std::string_view pass, DeidReport& report) {
  for (const auto& [path, value] : removed)
    report.push_back({path, std::string(pass), std::string(pass), value, std::nullopt});
}

// Private elements named by any entry, whatever its action, stay.
Result<std::vector<dicom::PrivateTag>> kept_private_tags(const dicom::DataSet& dataset,
                                                         const std::vector<FieldAction>& fields,
                                                         const PreparedSection& prepared) {
  std::vector<dicom::PrivateTag> kept;
  const PathListing listing(dataset);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Entries without a name selector cannot keep a private element.
    if (!fields[i].selector().name) continue;
    // Only the first component counts, so a nested path keeps its whole top-level private element;
    // a path error fails the call.
    if (const Result<dicom::FieldPath>* path = prepared.selectors[i].name_path()) {  // no data set needed
      if (!*path) return fail((*path).error());
      if (!(*path)->empty())
        if (const auto* priv = std::get_if<dicom::PrivateTag>(&(*path)->front())) kept.push_back(*priv);
      continue;
    }
    // Other name selectors resolve against the data set without recursion, and only the first
    // resolved path is looked at.
    const auto paths = KIV_TRY(prepared.selectors[i].resolve(dataset, false, listing));
    if (!paths.empty() && !paths.front().empty())
      if (const auto* priv = std::get_if<dicom::PrivateTag>(&paths.front().front())) kept.push_back(*priv);
  }
  return kept;
}

Result<void> run_passes(const DicomSectionV1& section, const PreparedSection& prepared, dicom::DataSet& dataset,
                        DeidReport* report, ReportRows rows) {
  // The age pass goes first, reading the birth and study dates before any field action can change
  // or remove them.
  if (section.patient_age_from_birthdate.value_or(false))
    if (auto age = set_patient_age_from_birth_date(dataset, section.patient_age_units); !age)
      return fail(fmt::format("Failed apply patient age from birthdate action: {}", age.error()));

  // A static empty list gives `fields` something to refer to when the section has none.
  static const std::vector<FieldAction> kNoFields;
  const std::vector<FieldAction>& fields = section.fields ? *section.fields : kNoFields;

  if (section.remove_private_tags.value_or(false)) {
    const auto kept = KIV_TRY(kept_private_tags(dataset, fields, prepared));
    RemovalRecord removed;
    // The kept tags were worked out above on the data set as it stood before this removal.
    remove_private_tags_inner(dataset, kept, "", report ? &removed : nullptr);
    if (report) add_removal_rows(removed, kRemovePrivateTags, *report);
  }

  const bool remove_undefined = section.remove_undefined.value_or(false);
  // Every path any entry resolves, whether kept or acted on, so that remove-undefined spares it.
  std::vector<dicom::FieldPath> defined;
  if (section.fields) {
    const bool recurse = section.recurse_sequence.value_or(false);
    // Built once: all entries resolve against the data set as it stands before any action runs,
    // and the plan applies them together afterwards.
    const PathListing listing(dataset);
    ActionPlan plan;
    const bool rows_for_absent = report && rows == ReportRows::Every;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldAction& entry = fields[i];
      // Passed over only when no row for an absent element is wanted and the listing rules the tag
      // out; its paths would then be absent and need no place in `defined`.
      if (const auto& tag = prepared.idle_unless_held[i]; tag && !rows_for_absent && !listing.may_end_with(*tag))
        continue;
      std::vector<dicom::FieldPath> paths = KIV_TRY(prepared.selectors[i].resolve(dataset, recurse, listing));
      if (remove_undefined) defined.insert(defined.end(), paths.begin(), paths.end());
      const std::string& selector = prepared.selector_texts[i];
      if (!is_kept_or_allowlisted(entry)) {
        plan.add(entry, selector, paths);
        continue;
      }
      if (!report) continue;
      // Kept paths are reported with their values as they stand before any
      // action runs; each path once.
      std::vector<const dicom::FieldPath*> seen;
      // Duplicates are found by comparing values through pointers into `paths`, which stays
      // unchanged for the whole loop.
      for (const dicom::FieldPath& path : paths) {
        if (std::any_of(seen.begin(), seen.end(), [&](const dicom::FieldPath* p) { return *p == path; })) continue;
        seen.push_back(&path);
        // When every row is wanted, absent kept paths get a row too.
        if (!rows_for_absent && !holds_nested(dataset, path)) continue;
        auto value = read_nested_value(dataset, path);
        // The old and new values are the same, since keeping changes nothing.
        report->push_back({nested_items_to_path(path), std::string(report_action_name(entry)), selector, value, value});
      }
    }
    // Actions run only after every entry has resolved, so one action's insert or removal cannot
    // alter what another entry selects.
    KIV_CHECK(apply_actions(dataset, plan, section, report, rows));
  }

  if (remove_undefined) {
    RemovalRecord removed;
    // Runs after the actions, removing what no entry's selector resolved to.
    remove_undefined_fields_inner(dataset, defined, report ? &removed : nullptr);
    if (report) add_removal_rows(removed, kRemoveUndefined, *report);
  }
  return {};
}

// The meta's SOP class or instance UID when the data set has no element of
// its own to follow: the entries that would have acted on that element act
// on the UID, as the one element of a data set of its own. What a profile
// hashes or removes in the data set must not live on in the meta group.
Result<std::string> meta_uid_through_entries(const DicomSectionV1& section, const PreparedSection& prepared,
                                             dicom::Tag tag, const std::string& uid) {
  dicom::DataSet alone;
  KIV_CHECK(put_value(alone, tag, dicom::VR::UI, dicom::PrimitiveValue(std::vector<std::string>{uid})));
  const PathListing listing(alone);
  const dicom::FieldPath target{tag};
  bool selected = false;
  if (section.fields) {
    for (std::size_t i = 0; i < section.fields->size(); ++i) {
      const FieldAction& entry = (*section.fields)[i];
      // The data set's resolution has run: an error there ended the call.
      auto paths = prepared.selectors[i].resolve(alone, section.recurse_sequence.value_or(false), listing);
      // Resolution errors are skipped here, and only entries whose paths include the top-level tag
      // act.
      if (!paths || std::find(paths->begin(), paths->end(), target) == paths->end()) continue;
      selected = true;
      // Each selecting entry applies at once, in entry order, unlike the data set's planned
      // actions.
      KIV_CHECK(apply_field_action(alone, tag, entry, section));
    }
  }
  // Under remove-undefined, a UID that no entry selects is dropped, and the meta UID is emptied.
  if (section.remove_undefined.value_or(false) && !selected) return std::string();
  // Empty when an entry removed the element.
  return uid_of(alone, tag);
}

// What becomes of the new file once it is ready to be written.
using Sink = std::function<Result<void>(const dicom::Part10Writer&)>;

Result<void> run(const DicomSectionV1& section, std::string_view bytes, DeidReport* report, const Sink& sink,
                 const PreparedSection* prepared, ReportRows rows) {
  std::shared_ptr<const PreparedSection> made;
  // `made` owns a section prepared for this call only and keeps it alive until run returns.
  if (!prepared) prepared = (made = prepare_section(section)).get();
  dicom::FileObject file = KIV_TRY(dicom::from_reader_flexible(bytes));
  // Identifiers in a sequence stored as UN must not escape the profile.
  dicom::decode_un_sequences(file.dataset);
  // Taken after UN decoding and before the passes, for comparison afterwards.
  const std::string class_before = uid_of(file.dataset, kSOPClassUID);
  const std::string instance_before = uid_of(file.dataset, kSOPInstanceUID);

  KIV_CHECK(run_passes(section, *prepared, file.dataset, report, rows));

  // A UID changed in the data set must not survive in the meta group.
  const auto follow = [&](dicom::Tag tag, const std::string& before, std::string& meta_uid) -> Result<void> {
    const bool present = file.dataset.find(tag) != nullptr;
    // A changed or removed data set UID replaces the meta UID (a removed one gives ""). When the
    // element was absent throughout but the meta has a UID, the entries decide it. A present,
    // unchanged UID leaves the meta as read.
    if (std::string now = uid_of(file.dataset, tag); now != before) meta_uid = std::move(now);
    else if (!present && before.empty() && !meta_uid.empty())
      meta_uid = KIV_TRY(meta_uid_through_entries(section, *prepared, tag, meta_uid));
    return {};
  };
  KIV_CHECK(follow(kSOPClassUID, class_before, file.meta.media_storage_sop_class_uid));
  KIV_CHECK(follow(kSOPInstanceUID, instance_before, file.meta.media_storage_sop_instance_uid));

  auto writer = dicom::Part10Writer::prepare(file.meta, file.dataset);
  // A writer failure is prefixed; otherwise the sink's result is the call's.
  if (!writer) return fail(fmt::format("Failed to write DICOM: {}", writer.error()));
  return sink(*writer);
}

// Asks for exactly writer.size() bytes and writes the whole file there; nothing is written when
// allocate returns null.
Sink into(const Allocate& allocate) {
  return [allocate](const dicom::Part10Writer& writer) -> Result<void> {
    char* out = allocate(writer.size());
    if (!out) return fail(fmt::format("Failed to write DICOM: Cannot allocate {} bytes", writer.size()));
    writer.write(out);
    return {};
  };
}

// The file's pieces to `emit`, pixel data borrowed from the input.
Sink into(const Emit& emit) {
  return [emit](const dicom::Part10Writer& writer) -> Result<void> {
    dicom::Part10Pieces pieces;
    writer.gather(pieces);
    std::vector<std::string_view> views;
    views.reserve(pieces.pieces.size());
    // The views point into `pieces`, which lives until emit returns, so emit must not keep them.
    for (const auto& piece : pieces.pieces) views.push_back(pieces.bytes_of(piece));
    return emit(views);
  };
}

// Captures `out` by reference, so the string must outlive every call of the returned function;
// each call resizes it and hands out its buffer.
Allocate into_string(std::string& out) {
  return [&out](std::size_t size) {
    out.resize(size);
    return out.data();
  };
}

}  // namespace

std::shared_ptr<const PreparedSection> prepare_section(const DicomSectionV1& section) {
  auto prepared = std::make_shared<PreparedSection>();
  if (section.fields) {
    prepared->selectors.reserve(section.fields->size());
    prepared->selector_texts.reserve(section.fields->size());
    for (const FieldAction& entry : *section.fields) {
      prepared->selectors.emplace_back(entry.selector());
      prepared->selector_texts.push_back(selector_text(entry.selector()));
    }
  }
  // The tags that entries name as a whole: those idle on an absent element,
  // and those whose entries may put one in (which none may pass over).
  std::vector<std::optional<dicom::Tag>>& idle = prepared->idle_unless_held;
  // Tags named by single-tag entries that are not idle on absence: inserting replaces and the date
  // actions.
  std::vector<std::uint32_t> made;
  for (std::size_t i = 0; i < prepared->selectors.size(); ++i) {
    const Result<dicom::FieldPath>* path = prepared->selectors[i].name_path();
    // Only a selector naming one public tag at top level qualifies; private tags and nested or
    // failing paths get nullopt.
    const auto* tag = path && *path && (*path)->size() == 1 ? std::get_if<dicom::Tag>(&(*path)->front()) : nullptr;
    idle.push_back(tag && idle_on_absent((*section.fields)[i], section) ? std::optional<dicom::Tag>(*tag) : std::nullopt);
    if (tag && !idle.back()) made.push_back(tag->value());
  }
  // Second pass: a tag also named by a non-idle entry loses its mark on every entry, e.g. a
  // removal of X next to an inserting replace of X is never passed over.
  for (auto& tag : idle)
    if (tag && std::find(made.begin(), made.end(), tag->value()) != made.end()) tag.reset();
  return prepared;
}

Result<void> deid_into(const DicomSectionV1& section, std::string_view bytes, DeidReport* report,
                       const Allocate& allocate, const PreparedSection* prepared, ReportRows rows) {
  return run(section, bytes, report, into(allocate), prepared, rows);
}

Result<void> deid_emit(const DicomSectionV1& section, std::string_view bytes, DeidReport* report, const Emit& emit,
                       const PreparedSection* prepared, ReportRows rows) {
  return run(section, bytes, report, into(emit), prepared, rows);
}

// No report and no prepared section: the section is prepared for this one call.
Result<std::string> deid(const DicomSectionV1& section, std::string_view bytes) {
  std::string out;
  KIV_CHECK(run(section, bytes, nullptr, into(into_string(out)), nullptr, ReportRows::Every));
  return out;
}

Result<std::pair<std::string, DeidReport>> deid_with_report(const DicomSectionV1& section, std::string_view bytes) {
  DeidReport report;
  std::string out;
  KIV_CHECK(run(section, bytes, &report, into(into_string(out)), nullptr, ReportRows::Every));
  return std::pair<std::string, DeidReport>(std::move(out), std::move(report));
}

DeidProfile::DeidProfile(DeidProfileV1 profile) : profile_(std::move(profile)) {
  // Prepared once here and shared by every file this profile handles.
  if (const DicomSectionV1* section = dicom()) prepared_ = prepare_section(*section);
}

Result<std::string> DeidProfile::deid_dcm(std::string_view bytes) const {
  std::string out;
  KIV_CHECK(deid_dcm_into(bytes, nullptr, into_string(out)));
  return out;
}

Result<std::pair<std::string, DeidReport>> DeidProfile::deid_dcm_with_report(std::string_view bytes) const {
  DeidReport report;
  std::string out;
  KIV_CHECK(deid_dcm_into(bytes, &report, into_string(out)));
  return std::pair<std::string, DeidReport>(std::move(out), std::move(report));
}

Result<void> DeidProfile::deid_dcm_emit(std::string_view bytes, DeidReport* report, const Emit& emit,
                                        ReportRows rows) const {
  // Without a dicom section, the input goes to emit unchanged, as one piece.
  if (const DicomSectionV1* section = dicom()) return deid_emit(*section, bytes, report, emit, prepared_.get(), rows);
  const std::string_view whole[] = {bytes};
  return emit(whole);
}

Result<void> DeidProfile::deid_dcm_into(std::string_view bytes, DeidReport* report, const Allocate& allocate,
                                        ReportRows rows) const {
  if (const DicomSectionV1* section = dicom()) return deid_into(*section, bytes, report, allocate, prepared_.get(), rows);
  // Without a dicom section, the input is copied unchanged; the copy is skipped for empty input.
  char* out = allocate(bytes.size());
  if (!out) return fail(fmt::format("Failed to write DICOM: Cannot allocate {} bytes", bytes.size()));
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return {};
}

}  // namespace kiv::deid
