/*
 * Drives resolve_field_paths through a table of name, regex and recurse settings against the
 * fixture. Each case prints the resolved paths with nested_items_to_path, or else the error text.
 * Further tests check repeating-group names, and check that a PreparedSelector gives the same
 * paths as a fresh search on several data sets. A PathListing of each data set is built once and
 * passed to every call on it.
 */
#include "kiv/deid/resolve.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deid_fixture.hpp"
#include "kiv/deid/report.hpp"

namespace kiv::deid {
namespace {

// recurse asks for the element at every depth of nested sequences as well as at the top level.
struct Case {
  std::optional<std::string> name;
  std::optional<std::string> regex;
  bool recurse;
  const char* expected;  // the paths joined by " | ", or the error
};

// Keywords, "(gggg, eeee)" with a space, 0x-prefixed hex and plain eight-digit hex all resolve to
// the same tag path. With neither name nor regex the result is empty rather than an error. A regex
// runs over the listing's hex paths, so "(?<=\.)00081155$" matches only the nested copies. When
// both are given, the regex decides. Recursion is refused for a dotted path and for any regex.
static const Case kCases[] = {
    {"PatientID", {}, false, "PatientID"},
    {"(0010, 0020)", {}, false, "PatientID"},
    {"0x00100010", {}, false, "PatientName"},
    {"ReferencedImageSequence.*.ReferencedSOPInstanceUID", {}, false,
     "ReferencedImageSequence.*.ReferencedSOPInstanceUID"},
    {"NoSuchKeyword", {}, false, "Invalid tag name: NoSuchKeyword"},
    {{}, {}, false, ""},
    // Only whole segments: PatientID does not select IssuerOfPatientID.
    {"PatientID", {}, true, "PatientID | PatientID"},
    {"ReferencedSOPInstanceUID", {}, true,
     "ReferencedSOPInstanceUID | ReferencedImageSequence.0.ReferencedSOPInstanceUID | "
     "ReferencedImageSequence.1.ReferencedSOPInstanceUID | ReferencedImageSequence.2.ReferencedSOPInstanceUID"},
    {"00081155", {}, true,
     "ReferencedSOPInstanceUID | ReferencedImageSequence.0.ReferencedSOPInstanceUID | "
     "ReferencedImageSequence.1.ReferencedSOPInstanceUID | ReferencedImageSequence.2.ReferencedSOPInstanceUID"},
    {R"((0009,"ACME 1.0",11))", {}, true, R"((0009,"ACME 1.0",11) | ReferencedImageSequence.0.(0009,1011))"},
    {"ReferencedImageSequence.0.ReferencedSOPInstanceUID", {}, true,
     "Sequence recursion not supported for pre-nested fields"},
    {{}, "^0010", false, "PatientName | PatientID | IssuerOfPatientID | PatientBirthDate"},
    {{}, "^0010", true, "Sequence recursion is not supported when an explicit regex is specified."},
    {{}, "(?<=\\.)00081155$", false,
     "ReferencedImageSequence.0.ReferencedSOPInstanceUID | ReferencedImageSequence.1.ReferencedSOPInstanceUID | "
     "ReferencedImageSequence.2.ReferencedSOPInstanceUID"},
    {{}, "(", false, "Invalid regex '(': missing closing parenthesis at offset 1"},
    {{}, "(a+)+$", false, ""},  // backtracking limit on no path: no match, no hang
    {"PatientName", "^00100020$", false, "PatientID"},  // the regex decides
    {"60xx3000", {}, false, ""},
};

TEST(ResolveFieldPaths, ResolvesEachSelectorKind) {
  const dicom::DataSet ds = testing::deid_fixture();
  const PathListing listing(ds);
  for (const Case& c : kCases) {
    auto paths = resolve_field_paths(ds, FieldSelector{c.name, c.regex}, c.recurse, listing);
    std::string got;
    if (!paths) {
      got = paths.error();
    } else {
      std::vector<std::string> texts;
      for (const auto& p : *paths) texts.push_back(nested_items_to_path(p));
      got = fmt::format("{}", fmt::join(texts, " | "));
    }
    EXPECT_EQ(got, c.expected) << c.name.value_or("") << " /" << c.regex.value_or("") << "/ " << c.recurse;
  }
}

// "60xx3000" matches (6000,3000) and (6002,3000) but not (6002,0010), whose group matches but
// whose element differs. Paths come in tag order, so the second one is in group 6002.
TEST(ResolveFieldPaths, RepeatingGroupsMatchEveryGroupOfTheRange) {
  dicom::DataSet ds;
  testing::put_text(ds, dicom::Tag(0x6000, 0x3000), dicom::VR::OW, "ab");
  testing::put_text(ds, dicom::Tag(0x6002, 0x3000), dicom::VR::OW, "cd");
  testing::put_text(ds, dicom::Tag(0x6002, 0x0010), dicom::VR::US, "1");
  const PathListing listing(ds);
  auto paths = resolve_field_paths(ds, FieldSelector{"60xx3000", {}}, false, listing);
  ASSERT_TRUE(paths) << paths.error();
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_EQ(std::get<dicom::Tag>((*paths)[1].front()), dicom::Tag(0x6002, 0x3000));
}

// A selector made ready once resolves against each file as the regex over
// the file's listing would: repeating groups at any depth, keywords in the
// same data sets and in others.
TEST(PreparedSelector, ResolvesAsTheListingSearchOnEveryDataSet) {
  using dicom::Tag;
  dicom::DataSet nested = testing::deid_fixture();
  dicom::DataSet item;
  testing::put_text(item, Tag(0x6004, 0x3000), dicom::VR::OW, "ef");
  testing::put_text(item, Tag(0x5010, 0x0005), dicom::VR::US, "2");
  nested.find(Tag(0x0008, 0x1140))->items.push_back(std::move(item));
  testing::put_text(nested, Tag(0x6002, 0x3000), dicom::VR::OW, "cd");
  testing::put_text(nested, Tag(0x50AB, 0x0005), dicom::VR::US, "1");
  const dicom::DataSet empty;
  const dicom::DataSet plain = testing::deid_fixture();

  // Covers upper and lower case x, the parenthesised form, the 0x prefix, a repeater that matches
  // nothing (50xx0010) and a seven-digit name.
  for (const char* name : {"60xx3000", "60XX3000", "(60xx,3000)", "50xx0005", "0x50xx0005", "50xx0010", "60xx300"}) {
    const PreparedSelector prepared(FieldSelector{name, {}});
    // nested adds a fourth sequence item holding (6004,3000) and (5010,0005), plus top-level
    // (6002,3000) and (50AB,0005). empty and plain check that one prepared selector serves data
    // sets it was not built for.
    for (const dicom::DataSet* ds : {static_cast<const dicom::DataSet*>(&nested), &empty, &plain}) {
      const PathListing listing(*ds);
      for (bool recurse : {false, true}) {
        auto got = prepared.resolve(*ds, recurse, listing);
        const auto pattern = dicom::build_repeater_pattern(name, recurse);
        // Names that build_repeater_pattern turns into a pattern are compared with the regex
        // search over the listing; all other names are compared with resolve_field_paths.
        auto want = pattern ? execute_regex_search(*pattern, listing) : resolve_field_paths(*ds, {name, {}}, recurse, listing);
        // Errors must agree as well as successes.
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (got) {
          EXPECT_EQ(*got, *want) << name << " " << recurse;
        }
      }
    }
  }
  const PathListing listing(nested);
  auto six = PreparedSelector(FieldSelector{"60xx3000", {}}).resolve(nested, true, listing);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->size(), 2u);  // (6002,3000) and the one in the fourth item
}

}  // namespace
}  // namespace kiv::deid
