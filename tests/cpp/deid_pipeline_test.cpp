/*
 * Checks the de-identification passes one at a time and then together: private-tag removal,
 * removal of fields no entry selects, walking a nested path, and deid or deid_with_report over the
 * fixture file. Results are compared as text built by the show helpers, one line per record or
 * report row, so a mismatch prints the whole list in order. Several tests run one profile twice,
 * or with and without a report, to show the output bytes depend on neither.
 */
#include "kiv/deid/pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deid_fixture.hpp"
#include "kiv/deid/apply.hpp"
#include "kiv/deid/cleanup.hpp"
#include "kiv/deid/hash.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/dicom/transfer_syntax.hpp"
#include "kiv/header/element_value.hpp"

namespace kiv::deid {
namespace {

using dicom::Tag;

// One "path = value" line per removed element, in the order the removal recorded them.
std::string show(const RemovalRecord& record) {
  std::string out;
  for (const auto& [path, value] : record) out += path + " = " + value + "\n";
  return out;
}

// Absent before and after values print as None. A removed element reads "value | None", and an
// element the file never had reads "None | None".
std::string show(const DeidReport& rows) {
  std::string out;
  for (const DeidReportEntry& r : rows)
    out += fmt::format("{} | {} | {} | {} | {}\n", r.path, r.action, r.selector, r.value_before.value_or("None"),
                       r.value_after.value_or("None"));
  return out;
}

const DicomSectionV1& section_of(const DeidProfile& profile) { return *profile.dicom(); }

DeidProfile load(std::string_view yaml) {
  auto profile = DeidProfile::from_yaml(yaml);
  EXPECT_TRUE(profile) << profile.error().to_string();
  return std::move(*profile);
}

// The hash-uid result with every option left empty, matching a profile that sets none of them.
std::string uid_hash(std::string_view uid) { return *hash_uid(uid, {}, {}, {}, {}); }

TEST(RemovePrivateTags, KeepsNamedElementsAndTheirCreatorsAtEveryDepth) {
  dicom::DataSet ds = testing::deid_fixture();
  RemovalRecord record;
  // Keeps only ACME 1.0 element 0x10, which is (0009,1010), together with its creator (0009,0010).
  // (0009,1011) goes both in the first sequence item and at the top level. (0009,1111) is in block
  // 0x11, which has no creator, so its record shows the raw tag. The nested record comes first
  // because ReferencedImageSequence (0008,1140) sorts before group 0009.
  remove_private_tags_inner(ds, {dicom::PrivateTag{"ACME 1.0", 0x0009, 0x10}}, "", &record);
  EXPECT_EQ(show(record),
            "ReferencedImageSequence.0.(0009,\"ACME 1.0\",11) = inner\n"
            "(0009,\"ACME 1.0\",11) = drop me\n"
            "(0009,1111) = no creator\n");
  EXPECT_NE(ds.find(Tag(0x0009, 0x0010)), nullptr);
  EXPECT_NE(ds.find(Tag(0x0009, 0x1010)), nullptr);
  EXPECT_EQ(ds.find(Tag(0x0009, 0x1011)), nullptr);

  dicom::DataSet bare = testing::deid_fixture();
  // An empty keep list removes every private element at each depth, creators included, so the
  // first item keeps only its two UIDs.
  remove_private_tags_inner(bare, {}, "", nullptr);
  for (const auto& e : bare.elements()) EXPECT_FALSE(e.tag.is_private()) << dicom::to_string(e.tag);
  EXPECT_EQ(bare.find(Tag(0x0008, 0x1140))->items[0].size(), 2u);
}

TEST(RemoveUndefinedFields, KeepsWhatTheEntriesSelectAndWholeSequences) {
  dicom::DataSet ds = testing::deid_fixture();
  RemovalRecord record;
  const std::vector<dicom::FieldPath> defined = {
      *dicom::parse_nested_field("PatientName"),
      *dicom::parse_nested_field("ReferencedImageSequence.0.ReferencedSOPInstanceUID"),
      *dicom::parse_nested_field(R"((0009,"ACME 1.0",10))")};
  // The fixture's top level holds 12 elements and only PatientName and ReferencedImageSequence
  // remain, so 10 are recorded in tag order: SOPClassUID, SOPInstanceUID, StudyDate, then the
  // creator at (0009,0010) as record 3. A path into the sequence keeps the whole sequence with all
  // three items.
  remove_undefined_fields_inner(ds, defined, &record);
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds.find(Tag(0x0008, 0x1140))->items.size(), 3u);
  EXPECT_EQ(record.size(), 10u);
  EXPECT_EQ(record.front(), (std::pair<std::string, std::string>("SOPClassUID", "1.2.840.10008.5.1.4.1.1.2")));
  EXPECT_EQ(record[3], (std::pair<std::string, std::string>("PrivateCreator", "ACME 1.0")));
}

TEST(ApplyToPath, RefusesPathsThatCannotBeWalked) {
  dicom::DataSet ds = testing::deid_fixture();
  // The callback does nothing, so each case tests only whether the path can be walked.
  const auto noop = [](dicom::DataSet&, const FieldTarget&) -> Result<void> { return {}; };
  struct Case {
    const char* path;
    const char* expected;
  };
  // Only two kinds of path are refused: one that does not start with a tag, and one with a tag
  // where a sequence index must come. An index past the last item, an index after a non-sequence
  // element and an absent sequence all pass.
  const Case cases[] = {
      {"0.PatientName", "Path must start with a tag"},
      {"ReferencedImageSequence.PatientName", "Expected sequence index but found tag"},
      {"ReferencedImageSequence.7.PatientName", "ok"},
      {"PatientName.0.PatientName", "ok"},
      {"OtherPatientIDsSequence.0.PatientID", "ok"},
  };
  for (const Case& c : cases) {
    const auto path = dicom::parse_nested_field(c.path);
    ASSERT_TRUE(path) << c.path << ": " << path.error();
    auto r = apply_to_path(ds, *path, noop);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected) << c.path;
  }
  // The grammar cannot write a private tag followed by more steps.
  const dicom::FieldPath private_first = {dicom::PrivateTag{"ACME 1.0", 0x0009, 0x10}, dicom::Index{0}};
  // A private tag does not count as a tag for the first step.
  EXPECT_EQ(apply_to_path(ds, private_first, noop).error(), "Path must start with a tag");
  const dicom::FieldPath private_second = {Tag(0x0008, 0x1140), dicom::PrivateTag{"ACME 1.0", 0x0009, 0x10}};
  EXPECT_EQ(apply_to_path(ds, private_second, noop).error(), "Expected sequence index but found private tag");
}

// PatientID appears twice, first keep and then replace-with X, and each entry gives its own row.
// AccessionNumber is absent from the fixture. (0009,"ACME 1.0",10) is named in the fields, so the
// private pass leaves it for its hash entry.
constexpr std::string_view kReportProfile = R"(
version: 1
dicom:
  remove-private-tags: true
  fields:
    - name: PatientID
      keep: true
    - name: PatientName
      replace-with: ANON
    - regex: ^00100021$
      remove: true
    - name: AccessionNumber
      remove: true
    - name: SOPInstanceUID
      hashuid: true
    - name: ReferencedImageSequence.*.ReferencedSOPInstanceUID
      hashuid: true
    - name: (0009,"ACME 1.0",10)
      hash: true
    - name: PatientID
      replace-with: X
)";

TEST(DeidWithReport, ReportsEveryPassInOrder) {
  const DeidProfile profile = load(kReportProfile);
  const std::string input = testing::deid_fixture_file();
  auto out = deid_with_report(section_of(profile), input);
  ASSERT_TRUE(out) << out.error();
  const std::string instance = "1.2.826.0.1.3680043.2.1125.1.11608962641993666";
  const std::string ref = "1.2.826.0.1.3680043.2.1125.1.";
  // Rows come in pass order: the private pass first, then the entries in profile order. The
  // exception is the three wildcard ReferencedImageSequence rows, one per item, which come last
  // after the second PatientID entry. The absent AccessionNumber still gives a "None | None" row,
  // a regex selector prints between slashes, and the hash action keeps the first 16 characters of
  // the hash.
  EXPECT_EQ(show(out->second),
            "ReferencedImageSequence.0.(0009,\"ACME 1.0\",11) | remove-private-tags | remove-private-tags | inner | None\n"
            "(0009,\"ACME 1.0\",11) | remove-private-tags | remove-private-tags | drop me | None\n"
            "(0009,1111) | remove-private-tags | remove-private-tags | no creator | None\n"
            "PatientID | keep | PatientID | PID1 | PID1\n"
            "PatientName | replace-with | PatientName | Doe^John | ANON\n"
            "IssuerOfPatientID | remove | /^00100021$/ | ISSUER | None\n"
            "AccessionNumber | remove | AccessionNumber | None | None\n"
            "SOPInstanceUID | hash-uid | SOPInstanceUID | " + instance + " | " + uid_hash(instance) + "\n" +
            "(0009,\"ACME 1.0\",10) | hash | (0009,\"ACME 1.0\",10) | keep me | " + hash("keep me", {}, {}).substr(0, 16) + "\n" +
            "PatientID | replace-with | PatientID | PID1 | X\n"
            "ReferencedImageSequence.*.ReferencedSOPInstanceUID | hash-uid | ReferencedImageSequence.*.ReferencedSOPInstanceUID | " + ref + "7 | " + uid_hash(ref + "7") + "\n" +
            "ReferencedImageSequence.*.ReferencedSOPInstanceUID | hash-uid | ReferencedImageSequence.*.ReferencedSOPInstanceUID | " + ref + "8 | " + uid_hash(ref + "8") + "\n" +
            "ReferencedImageSequence.*.ReferencedSOPInstanceUID | hash-uid | ReferencedImageSequence.*.ReferencedSOPInstanceUID | " + ref + "9 | " + uid_hash(ref + "9") + "\n");

  // The same bytes as without the report, every time; the meta follows the
  // new instance UID.
  auto plain = deid(section_of(profile), input);
  ASSERT_TRUE(plain);
  // deid_with_report gives the same bytes as deid, and a second deid run gives them again.
  EXPECT_EQ(*plain, out->first);
  EXPECT_EQ(*deid(section_of(profile), input), *plain);
  auto file = dicom::read_part10_strict(*plain);
  ASSERT_TRUE(file) << file.error();
  // The meta's instance UID is rewritten to the hashed SOPInstanceUID, while the class UID stays
  // as it was.
  EXPECT_EQ(file->meta.media_storage_sop_instance_uid, uid_hash(instance));
  EXPECT_EQ(file->meta.media_storage_sop_class_uid, "1.2.840.10008.5.1.4.1.1.2");
}

// Entries that find nothing in a file are passed over when no row is wanted
// for them, unless another entry puts their element in: then each acts in
// turn, as with every row reported.
TEST(Deid, EntriesOnAbsentElementsChangeNothingWhetherReportedOrNot) {
  // Adds three StudyID entries for an element the fixture lacks. The first hash finds nothing,
  // replace-with then inserts S1, and the second hash hashes it, so the file ends with the first
  // 16 characters of the hash of S1.
  const DeidProfile profile = load(std::string(kReportProfile) + R"(    - name: StudyID
      hash: true
    - name: StudyID
      replace-with: S1
    - name: StudyID
      hash: true
)");
  const std::string input = testing::deid_fixture_file();
  auto every = deid_with_report(section_of(profile), input);
  ASSERT_TRUE(every) << every.error();
  auto plain = profile.deid_dcm(input);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, every->first);
  auto file = dicom::read_part10_strict(*plain);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(header::get_dcm_value(file->dataset, Tag(0x0020, 0x0010))->to_text(), hash("S1", {}, {}).substr(0, 16));

  // Held rows: all but those about elements the file never had.
  DeidReport held;
  std::string out;
  // The callback gets the output size and returns a buffer of that size to be written into; out is
  // resized to match.
  ASSERT_TRUE(profile.deid_dcm_into(input, &held, [&](std::size_t n) { out.resize(n); return out.data(); },
                                    ReportRows::Held));
  EXPECT_EQ(out, *plain);
  DeidReport expected;
  // The held rows are the full list minus the two rows about absent elements: AccessionNumber's
  // remove, and the first StudyID hash, which had no value before. Hence the counts differ by 2.
  for (const DeidReportEntry& row : every->second)
    if (row.path != "AccessionNumber" && !(row.path == "StudyID" && row.action == "hash" && !row.value_before))
      expected.push_back(row);
  EXPECT_EQ(held, expected);
  EXPECT_EQ(expected.size() + 2, every->second.size());
}

TEST(Deid, RunsThePassesInTheirFixedOrder) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* expected;  // "Tag=text;..." of the top level, or "error: ..."
  };
  // Only PatientAge (0010,1010), StudyID (0020,0010) and (0009,1010) are probed, so "nothing set"
  // shows just the private element. The age 046D matches the 46 days from the fixture's birth date
  // 20200115 to its study date 20200301 (16 days left in January, 29 in February 2020, 1 in
  // March). So the age is taken before the birth date is removed.
  const Case cases[] = {
      {"nothing set", "version: 1\ndicom: {}\n", "(0009,1010)=keep me"},
      {"patient age before the actions",
       "version: 1\ndicom:\n  patient-age-from-birthdate: true\n  fields:\n    - name: PatientBirthDate\n      remove: true\n",
       "PatientAge=046D;(0009,1010)=keep me"},
      {"remove-undefined without fields empties the data set", "version: 1\ndicom:\n  remove-undefined: true\n",
       "size=0"},
      {"an element inserted by replace-with stays under remove-undefined",
       "version: 1\ndicom:\n  remove-undefined: true\n  fields:\n    - name: StudyID\n      replace-with: S1\n",
       "size=1;StudyID=S1"},
      {"naming a private tag keeps it through the private pass for its action",
       "version: 1\ndicom:\n  remove-private-tags: true\n  fields:\n    - name: (0009,\"ACME 1.0\",10)\n      replace-with: kept\n",
       "(0009,1010)=kept"},
      {"an invalid regex", "version: 1\ndicom:\n  fields:\n    - regex: '['\n      remove: true\n",
       "error: Invalid regex '[': missing terminating ] for character class at offset 1"},
      {"an action failure", "version: 1\ndicom:\n  fields:\n    - name: PatientBirthDate\n      hash: true\n",
       "error: Failed to apply hash action: (0010,0030): 5f5d421b9fb6ce8b cannot be parsed as DA"},
  };
  const std::string input = testing::deid_fixture_file();
  for (const Case& c : cases) {
    const DeidProfile profile = load(c.yaml);
    auto out = deid(section_of(profile), input);
    std::string got;
    if (!out) {
      got = "error: " + out.error();
    } else {
      auto file = dicom::read_part10_strict(*out);
      ASSERT_TRUE(file) << c.name << ": " << file.error();
      const dicom::DataSet& ds = file->dataset;
      std::vector<std::string> parts;
      // "size=" appears only when a case expects it, so other cases need not count every element.
      if (std::string_view(c.expected).starts_with("size=")) parts.push_back(fmt::format("size={}", ds.size()));
      for (Tag tag : {Tag(0x0010, 0x1010), Tag(0x0020, 0x0010), Tag(0x0009, 0x1010)})
        if (auto v = header::get_dcm_value(ds, tag)) parts.push_back(dicom::tag_keyword_or_hex(tag) + "=" + v->to_text());
      got = fmt::format("{}", fmt::join(parts, ";"));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Deid, AnUnchangedDataSetComesBackWholeAndABareOneGainsAMetaGroup) {
  const DeidProfile profile = load("version: 1\ndicom: {}\n");
  const std::string input = testing::deid_fixture_file();
  // With nothing set, the input comes back byte for byte.
  EXPECT_EQ(*deid(section_of(profile), input), input);
  auto file = dicom::read_part10_strict(input);
  // Writes a bare data set with no preamble and no meta group. The output gains both, with "DICM"
  // at offset 128 after the 128-byte preamble.
  auto dataset_only = dicom::write_dataset(file->dataset, dicom::explicit_vr_little_endian());
  ASSERT_TRUE(dataset_only);
  auto out = deid(section_of(profile), *dataset_only);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->substr(128, 4), "DICM");
  EXPECT_TRUE(dicom::read_part10_strict(*out));
  // Input that is not DICOM fails with a non-empty message.
  EXPECT_EQ(deid(section_of(profile), "not DICOM at all").error().empty(), false);
}

}  // namespace
}  // namespace kiv::deid
