/*
 * Tests the series grouping code in kiv::group. It covers tag_key and keywords_read, which build
 * grouping keys; KeyTable, which interns key tuples and orders them; the localizer scorers
 * (numeric list parsing, an erf approximation, a Euclidean scorer and a unique-tag scorer); and
 * group_series, group_series_indices and the incremental SeriesGrouper. Headers are built as
 * keyword/value lists, passed through these functions and compared with hand-written group orders.
 * The later tests check that a scout series is split into main and localizer groups only when the
 * scorers agree, and that headers fed in any order give the same groups.
 */
#include "kiv/group/group_series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kiv/group/group_key.hpp"
#include "kiv/group/localizer.hpp"

namespace kiv::group {
namespace {

using header::DicomValue;
using V = DicomValue;

// Quiet NaN, used to check that approx_erf passes NaN through and that the scorers never flag an
// image because of it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result points into headers, so that vector must stay alive while the pointers are used. Each
// caller here keeps it alive for the whole scoring or grouping call.
std::vector<const Header*> refs(const std::vector<Header>& headers) {
  std::vector<const Header*> out;
  for (const Header& h : headers) out.push_back(&h);
  return out;
}

// One header per vector, each under `keyword`.
std::vector<Header> stack(const char* keyword, const std::vector<DicomValue>& values) {
  std::vector<Header> out;
  for (const DicomValue& v : values) out.push_back({{keyword, v}});
  return out;
}

// Only the third component is set, so the Euclidean distance between two pos values is just the
// difference of their z.
V pos(double z) { return V::float_list({0, 0, z}); }

// Each keyword is rendered as text, in keyword order. A missing keyword and a null value both give
// "", lists are shown in brackets separated by ", ", and the float 512.0 prints as "512". A
// repeated keyword repeats its text, and an empty keyword list gives no texts.
TEST(GroupKey, TextPerKeywordEmptyWhenMissing) {
  const Header h = {{"A", V::str("1.2.3")}, {"B", V::integer(-7)}, {"C", V::float_list({1, 0.5})},
                    {"D", V::null()},       {"E", V::str_list({"X", "Y"})}, {"F", V::floating(512.0)}};
  const std::vector<std::string> keywords = {"E", "Z", "A", "B", "C", "D", "F", "A"};
  const std::vector<std::string> expected = {"[X, Y]", "", "1.2.3", "-7", "[1, 0.5]", "", "512", "1.2.3"};
  EXPECT_EQ(tag_key(h, keywords), expected);
  EXPECT_EQ(tag_key(h, std::vector<std::string>{}), std::vector<std::string>{});
}

// With no tags, the seven defaults come back. With tags, the given ones come first with the
// duplicate Rows dropped, followed by the remaining defaults except the two UIDs, which the custom
// tags replace.
TEST(GroupKey, KeywordsReadDefaultsAndNoRepeats) {
  EXPECT_EQ(keywords_read({}), (std::vector<std::string>{"StudyInstanceUID", "SeriesInstanceUID", "InstanceNumber",
                                                         "ImageOrientationPatient", "ImagePositionPatient", "Rows",
                                                         "Columns"}));
  const std::vector<std::string> tags = {"Rows", "PatientID", "Rows"};
  EXPECT_EQ(keywords_read(tags), (std::vector<std::string>{"Rows", "PatientID", "InstanceNumber",
                                                           "ImageOrientationPatient", "ImagePositionPatient",
                                                           "Columns"}));
}

TEST(GroupKey, KeyTableKeepsTextBoundariesAndOrdersByElements) {
  // a_nul is built with an explicit length so the embedded NUL byte is kept; constructing from the
  // C string alone would stop at that byte.
  const V ab = V::str("ab"), c = V::str("c"), a = V::str("a"), bc = V::str("bc"), a_nul = V::str(std::string("a\0", 2));
  const V int512 = V::integer(512), text512 = V::str("512"), empty = V::str(""), null = V::null(), z = V::str("z");
  // Both nullptr and a null value read as "", and the integer 512 reads the same as the text
  // "512". So the rows {int512, null} and {text512, empty} share id 3, and {nullptr, z} and
  // {empty, z} share id 4. Ids are handed out in first-seen order.
  const std::vector<std::vector<const DicomValue*>> keys = {
      {&ab, &c}, {&a, &bc}, {&a_nul, &c}, {&int512, &null}, {&text512, &empty}, {nullptr, &z}, {&empty, &z}, {&ab, &c},
  };
  KeyTable table;
  std::vector<std::uint32_t> ids;
  for (const auto& key : keys) ids.push_back(table.intern(key));
  // Same texts, same id; the same bytes split elsewhere are another key.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 4, 4, 0}));
  // ["", "z"] < ["512", ""] < ["a", "bc"] < ["a\0", "c"] < ["ab", "c"]
  EXPECT_EQ(table.sorted_ids(), (std::vector<std::uint32_t>{4, 3, 1, 2, 0}));
}

// Only int lists and float lists convert. Scalars, backslash-separated text, string lists, null
// and unsupported values give nullopt, while an empty float list gives an empty vector rather than
// nullopt.
TEST(Localizer, ParseF64ListTakesOnlyNumericLists) {
  struct Case {
    DicomValue value;
    std::optional<std::vector<double>> expected;
  };
  const Case cases[] = {
      {V::int_list({1, -2}), std::vector<double>{1, -2}},
      {V::float_list({0.5, 3}), std::vector<double>{0.5, 3}},
      {V::float_list({}), std::vector<double>{}},
      {V::integer(1), std::nullopt},
      {V::floating(1.5), std::nullopt},
      {V::str("1\\0\\0"), std::nullopt},
      {V::str_list({"1", "0"}), std::nullopt},
      {V::null(), std::nullopt},
      {V::unsupported("x"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_f64_list(c.value), c.expected) << c.value.to_text();
}

TEST(Localizer, ErfApproximationIsCloseAndDecidesJumpsAtTheRightPlace) {
  for (double z : {0.0, 0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0}) {
    EXPECT_NEAR(approx_erf(z), std::erf(z), 2e-7) << z;
    EXPECT_NEAR(approx_erf(-z), -std::erf(z), 2e-7) << -z;
  }
  // 1 - erf(z) crosses JUMP_PROBABILITY near z = 1.8214.
  EXPECT_FALSE(1.0 - approx_erf(1.82) < JUMP_PROBABILITY);
  EXPECT_TRUE(1.0 - approx_erf(1.823) < JUMP_PROBABILITY);
  EXPECT_TRUE(std::isnan(approx_erf(kNaN)));
  EXPECT_EQ(approx_erf(std::numeric_limits<double>::infinity()), 1.0);
}

// In the cases with a single jump, the images on the smaller side of it score 30 and the rest 0: 3
// of 8 for the int lists, and the last 4 of 9 when the jump falls between the fifth and sixth
// values. With six on each side, the first six are flagged. With two jumps, the two images between
// them are flagged. Scores have one entry per image, and the weight is 30 in every case, the empty
// one included.
TEST(Localizer, EuclideanScorer) {
  struct Case {
    const char* name;
    std::vector<DicomValue> values;
    std::vector<int> scores;
  };
  const std::vector<DicomValue> jump_tie = {pos(0), pos(1), pos(2), pos(3), pos(4), pos(5),
                                            pos(100), pos(101), pos(102), pos(103), pos(104), pos(105)};
  const Case cases[] = {
      {"empty", {}, {}},
      {"one image", {pos(0)}, {0}},
      {"two images never jump", {pos(0), pos(1000)}, {0, 0}},
      {"identical: no variance", {pos(3), pos(3), pos(3), pos(3)}, {0, 0, 0, 0}},
      // The trailing 0 distance is an outlier too, but has no image after it.
      {"evenly spaced", {pos(0), pos(1), pos(2), pos(3), pos(4), pos(5), pos(6), pos(7), pos(8), pos(9)},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a tie chooses parity 1", jump_tie, {30, 30, 30, 30, 30, 30, 0, 0, 0, 0, 0, 0}},
      {"int lists count", {V::int_list({0}), V::int_list({0}), V::int_list({0}), V::int_list({100}),
                           V::int_list({100}), V::int_list({100}), V::int_list({100}), V::int_list({100})},
       {30, 30, 30, 0, 0, 0, 0, 0}},
      {"two jumps: the middle stands out",
       {pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(50), pos(50), pos(0),
        pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(0), pos(0)},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a single number abstains", {pos(0), pos(0), pos(0), V::floating(9), pos(90), pos(90), pos(90)},
       {0, 0, 0, 0, 0, 0, 0}},
      {"text abstains", {pos(0), pos(0), V::str("0\\0\\90"), pos(90)}, {0, 0, 0, 0}},
      {"null abstains", {pos(0), pos(0), V::null(), pos(90)}, {0, 0, 0, 0}},
      {"NaN never flags", {pos(0), pos(0), pos(0), V::float_list({0, 0, kNaN}), pos(90), pos(90), pos(90)},
       {0, 0, 0, 0, 0, 0, 0}},
      // Only the shorter vector's components count; none at all is distance 0.
      {"shorter length compares",
       {V::float_list({0, 0, 0}), V::float_list({0}), V::float_list({0, 7}), V::float_list({}),
        V::float_list({0, 0, 500}), V::float_list({0, 0, 0}), V::float_list({0, 0, 0}),
        V::float_list({0, 0, 0}), V::float_list({0, 0, 0})},
       {0, 0, 0, 0, 0, 30, 30, 30, 30}},
  };
  for (const Case& c : cases) {
    const std::vector<Header> headers = stack("ImagePositionPatient", c.values);
    const Scores got = score_by_euclidean(refs(headers), "ImagePositionPatient");
    EXPECT_EQ(got.scores, c.scores) << c.name;
    EXPECT_EQ(got.weight, 30) << c.name;
  }
}

// The unmodified stack flags images 0-2, but once one header lacks the keyword, all eight scores
// become 0.
TEST(Localizer, EuclideanScorerAbstainsWhenAnImageLacksTheKeyword) {
  std::vector<Header> headers =
      stack("ImagePositionPatient", {pos(0), pos(0), pos(0), pos(90), pos(90), pos(90), pos(90), pos(90)});
  EXPECT_EQ(score_by_euclidean(refs(headers), "ImagePositionPatient").scores,
            (std::vector<int>{30, 30, 30, 0, 0, 0, 0, 0}));
  // Header 4 is replaced as a whole, so the keyword is absent from it rather than set to null.
  headers[4] = {{"Rows", V::integer(1)}};
  EXPECT_EQ(score_by_euclidean(refs(headers), "ImagePositionPatient").scores, std::vector<int>(8, 0));
}

// Rows and Columns are compared together as text, and an image whose pair differs from the most
// common pair scores 30. Float 512.0 and the text "512" equal the integer 512, and missing and
// null both read as "". When two pairs are equally common, the one met first counts as the
// majority, which is why the two middle 512 images are flagged in the tie case.
TEST(Localizer, UniqueTagScorer) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::vector<int> scores;
  };
  auto m = [](DicomValue rows, DicomValue cols) { return Header{{"Rows", rows}, {"Columns", cols}}; };
  const V i256 = V::integer(256), i512 = V::integer(512);
  const Case cases[] = {
      {"empty", {}, {}},
      {"all alike", {m(i512, i512), m(i512, i512), m(i512, i512)}, {0, 0, 0}},
      {"one differs", {m(i512, i512), m(i256, i256), m(i512, i512)}, {0, 30, 0}},
      {"columns alone differ", {m(i512, i512), m(i512, i256), m(i512, i512)}, {0, 30, 0}},
      {"compared as text", {m(i512, i512), m(V::floating(512.0), V::str("512")), m(i512, i512)}, {0, 0, 0}},
      {"missing is the empty text", {m(i512, i512), Header{{"Rows", i512}}, m(i512, i512)}, {0, 30, 0}},
      {"null equals missing", {Header{{"Rows", i512}, {"Columns", V::null()}}, Header{{"Rows", i512}}}, {0, 0}},
      {"a tie takes the first met", {m(i256, i256), m(i512, i512), m(i512, i512), m(i256, i256)}, {0, 30, 30, 0}},
  };
  const std::vector<std::string> keywords = {"Rows", "Columns"};
  for (const Case& c : cases) {
    const Scores got = score_by_unique_tag(refs(c.headers), keywords);
    EXPECT_EQ(got.scores, c.scores) << c.name;
    EXPECT_EQ(got.weight, 30) << c.name;
  }
}

// -- group_series ------------------------------------------------------------

using Files = std::vector<std::pair<std::string, Header>>;

// InstanceNumber is appended last, and only when given. In headers built here, positions 0-5 are
// therefore the study UID, series UID, orientation, position, Rows and Columns, and later tests
// edit second[2] through second[5] by these positions.
Header image(const char* series, std::optional<std::int64_t> number, DicomValue iop, DicomValue ipp,
             std::int64_t matrix) {
  Header h = {{"StudyInstanceUID", V::str("1.2.3")}, {"SeriesInstanceUID", V::str(series)},
              {"ImageOrientationPatient", std::move(iop)}, {"ImagePositionPatient", std::move(ipp)},
              {"Rows", V::integer(matrix)}, {"Columns", V::integer(matrix)}};
  if (number) h.emplace_back("InstanceNumber", V::integer(*number));
  return h;
}

// Two distinct orientations, so orientation alone sets the three scout images apart from the axial
// ones.
const V kSagittal = V::float_list({0, 1, 0, 0, 0, -1});
const V kAxial = V::float_list({1, 0, 0, 0, 1, 0});

// Instance numbers 1-3 sagittal 256x256 at the origin, 4-33 axial 512x512 5 mm apart.
Files scout_series(const char* series = "1.2.3.4") {
  Files files;
  for (int n = 1; n <= 3; ++n)
    files.emplace_back(fmt::format("{}/{}", series, n), image(series, n, kSagittal, pos(0), 256));
  for (int n = 4; n <= 33; ++n)
    files.emplace_back(fmt::format("{}/{}", series, n), image(series, n, kAxial, pos(100 + 5 * (n - 4)), 512));
  return files;
}

// Builds paths in the same "series/n" form that scout_series uses, for n from `from` to `to`
// inclusive.
std::vector<std::string> names(const char* series, int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(fmt::format("{}/{}", series, n));
  return out;
}

std::vector<DCMGroup> run(const Files& files, std::vector<std::string> tags, bool split) {
  return group_series(files, tags, split);
}

TEST(GroupSeries, EmptyInputGivesNoGroups) {
  EXPECT_TRUE(run({}, {}, true).empty());
  EXPECT_TRUE(run({}, {"PatientID"}, false).empty());
}

// Groups come out ordered by their study and series UID texts, compared byte by byte. The empty
// header has two empty texts and sorts first, study "0" comes before study "1", a missing series
// UID ("") comes before "1.10", and "1.10" comes before "1.9" because '1' < '9'.
TEST(GroupSeries, SeriesOrderedByKeyTextsAndInputOrderInside) {
  const Files files = {
      {"b1", {{"StudyInstanceUID", V::str("1")}, {"SeriesInstanceUID", V::str("1.9")}}},
      {"a1", {{"StudyInstanceUID", V::str("1")}, {"SeriesInstanceUID", V::str("1.10")}}},
      {"none", {{"StudyInstanceUID", V::str("1")}}},
      {"b2", {{"StudyInstanceUID", V::str("1")}, {"SeriesInstanceUID", V::str("1.9")}}},
      {"a2", {{"StudyInstanceUID", V::str("1")}, {"SeriesInstanceUID", V::str("1.10")}}},
      {"other study", {{"StudyInstanceUID", V::str("0")}, {"SeriesInstanceUID", V::str("9")}}},
      {"empty header", {}},
  };
  const std::vector<DCMGroup> expected = {
      {{"empty header"}, false}, {{"other study"}, false}, {{"none"}, false},
      {{"a1", "a2"}, false},     {{"b1", "b2"}, false},
  };
  EXPECT_EQ(run(files, {}, false), expected);
  EXPECT_EQ(run(files, {}, true), expected);  // nothing numbered: nothing split
}

TEST(GroupSeries, KeysCompareByTextBytes) {
  struct Case {
    DicomValue value;
    const char* path;
  };
  // Expected output order: "" < "-1" < "10" < "9" < "Z" < "[1, 2]" < "a" < "é".
  const Case cases[] = {
      {V::str("é"), "e-acute"}, {V::str("a"), "a"},  {V::integer(9), "nine"},   {V::null(), "null"},
      {V::str("Z"), "Z"},       {V::integer(10), "ten"}, {V::int_list({1, 2}), "list"}, {V::integer(-1), "minus"},
  };
  Files files;
  // Only SeriesNumber is set and used as the key, so each file forms its own group, and joining
  // the groups' paths shows the key order.
  for (const Case& c : cases) files.push_back({c.path, {{"SeriesNumber", c.value}}});
  std::vector<std::string> got;
  for (const DCMGroup& g : run(files, {"SeriesNumber"}, false)) got.insert(got.end(), g.paths.begin(), g.paths.end());
  EXPECT_EQ(got, (std::vector<std::string>{"null", "minus", "ten", "nine", "Z", "list", "a", "e-acute"}));
}

// Custom tags replace the default study and series keys. p1-c carries a SeriesInstanceUID yet
// still joins p1-a, because only PatientID and Modality are compared, and "CT" sorts before "MR".
TEST(GroupSeries, CustomKeysGroupOnEveryKeyword) {
  const Files files = {
      {"p1-a", {{"PatientID", V::str("p1")}, {"Modality", V::str("MR")}}},
      {"p2", {{"PatientID", V::str("p2")}, {"Modality", V::str("MR")}}},
      {"p1-b", {{"PatientID", V::str("p1")}, {"Modality", V::str("CT")}}},
      {"p1-c", {{"PatientID", V::str("p1")}, {"Modality", V::str("MR")}, {"SeriesInstanceUID", V::str("x")}}},
  };
  const std::vector<DCMGroup> expected = {{{"p1-b"}, false}, {{"p1-a", "p1-c"}, false}, {{"p2"}, false}};
  EXPECT_EQ(run(files, {"PatientID", "Modality"}, false), expected);
}

// The shuffled series splits into the 30 axial images, followed by the three sagittal images
// marked is_localizer. Within each split group, paths follow InstanceNumber rather than the
// shuffled input order.
TEST(GroupSeries, ScoutSeriesSplitsOffItsLocalizers) {
  Files files = scout_series();
  // A fixed seed keeps the shuffled order, and so any failure, repeatable.
  std::mt19937 shuffle_seed(7);
  std::shuffle(files.begin(), files.end(), shuffle_seed);
  const std::vector<DCMGroup> expected = {{names("1.2.3.4", 4, 33), false}, {names("1.2.3.4", 1, 3), true}};
  EXPECT_EQ(run(files, {}, true), expected);

  // Unsplit, the series keeps the input order.
  const std::vector<DCMGroup> whole = run(files, {}, false);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].is_localizer);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(whole[0].paths[i], files[i].first);
}

// The first three entries, instances 1-3, get integer lists for orientation (position 2) and
// position (position 3). The reversed input must still split exactly as it does with floats.
TEST(GroupSeries, IntegerVectorsSplitLikeFloats) {
  Files files = scout_series();
  for (int k = 0; k < 3; ++k) {
    files[k].second[2].second = V::int_list({0, 1, 0, 0, 0, -1});
    files[k].second[3].second = V::int_list({0, 0, 0});
  }
  std::reverse(files.begin(), files.end());
  const std::vector<DCMGroup> expected = {{names("1.2.3.4", 4, 33), false}, {names("1.2.3.4", 1, 3), true}};
  EXPECT_EQ(run(files, {}, true), expected);
}

// 3000 series of three files each are fed one header at a time through add, in shuffled order.
// finish must return the series sorted by UID text ("10" before "9"), with member indices in
// arrival order. keywords() holds the study and the series UID, in that order.
TEST(GroupSeries, GrouperTakesHeadersOneByOneAndThousandsOfSeries) {
  // Series "0" ... "2999" by text, not by number; three files each, shuffled.
  constexpr int kSeries = 3000;
  std::vector<int> series_of;
  for (int k = 0; k < kSeries; ++k) series_of.insert(series_of.end(), {k, k, k});
  std::mt19937 shuffle_seed(3);
  std::shuffle(series_of.begin(), series_of.end(), shuffle_seed);
  std::vector<DicomValue> uids;
  for (int k = 0; k < kSeries; ++k) uids.push_back(V::str(std::to_string(k)));
  const V study = V::str("1.2");

  SeriesGrouper grouper({}, false);
  ASSERT_EQ(grouper.keywords().size(), 2u);
  EXPECT_EQ(grouper.keywords()[1], "SeriesInstanceUID");
  for (int k : series_of) {
    const DicomValue* values[] = {&study, &uids[k]};
    grouper.add(values);
  }
  std::vector<int> order(kSeries);
  for (int k = 0; k < kSeries; ++k) order[k] = k;
  // Sorts the series numbers by their decimal text, which matches the byte order of the key texts.
  std::sort(order.begin(), order.end(), [](int x, int y) { return std::to_string(x) < std::to_string(y); });
  std::vector<IndexGroup> expected;
  for (int k : order) {
    IndexGroup g{{}, false};
    for (std::size_t i = 0; i < series_of.size(); ++i)
      if (series_of[i] == k) g.members.push_back(i);
    expected.push_back(std::move(g));
  }
  EXPECT_EQ(grouper.finish(), expected);

  // Emptied, and ready for the next upload.
  const DicomValue* values[] = {nullptr, &uids[7]};
  grouper.add(values);
  EXPECT_EQ(grouper.finish(), (std::vector<IndexGroup>{{{0}, false}}));
}

// Two scout series given together are each split on their own. The "1.1" groups come before the
// "2.2" groups by UID text, even though "2.2" was given first.
TEST(GroupSeries, EachSeriesIsSplitOnItsOwn) {
  Files files = scout_series("2.2");
  for (auto& f : scout_series("1.1")) files.push_back(f);
  const std::vector<DCMGroup> expected = {
      {names("1.1", 4, 33), false}, {names("1.1", 1, 3), true},
      {names("2.2", 4, 33), false}, {names("2.2", 1, 3), true},
  };
  EXPECT_EQ(run(files, {}, true), expected);
}

// After the reverse, files[10] is instance 23. With that one number missing, no split happens, and
// the single group keeps input order rather than instance order.
TEST(GroupSeries, OneImageWithoutInstanceNumberLeavesTheSeriesWhole) {
  Files files = scout_series();
  std::reverse(files.begin(), files.end());
  std::erase_if(files[10].second, [](const auto& kv) { return kv.first == "InstanceNumber"; });
  const std::vector<DCMGroup> got = run(files, {}, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].is_localizer);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(got[0].paths[i], files[i].first);
}

// Any InstanceNumber that is present, even text or null, lets the series be sorted. Only integers
// sort by their value; every other kind sorts as 0 alongside "zero", after "minus" (-4) and before
// "three".
TEST(GroupSeries, AnInstanceNumberOfAnyValueCountsAndSortsAsZeroUnlessInt) {
  Files files = {
      {"three", {{"InstanceNumber", V::integer(3)}}},
      {"text", {{"InstanceNumber", V::str("1")}}},
      {"minus", {{"InstanceNumber", V::integer(-4)}}},
      {"null", {{"InstanceNumber", V::null()}}},
      {"zero", {{"InstanceNumber", V::integer(0)}}},
      {"float", {{"InstanceNumber", V::floating(2.0)}}},
  };
  // Stable: equal sort values keep input order.
  const std::vector<DCMGroup> expected = {{{"minus", "text", "null", "zero", "float", "three"}, false}};
  EXPECT_EQ(run(files, {}, true), expected);
}

// The two images differ in orientation, position and matrix, yet they stay one group, sorted by
// instance number into a and then b.
TEST(GroupSeries, TwoImagesNeverMakeALocalizerGroup) {
  const Files files = {
      {"b", image("s", 2, kAxial, pos(0), 512)},
      {"a", image("s", 1, kSagittal, pos(90), 256)},
  };
  const std::vector<DCMGroup> expected = {{{"a", "b"}, false}};
  EXPECT_EQ(run(files, {}, true), expected);
}

TEST(GroupSeries, ASingleFlagIsNotEnough) {
  // Same matrix everywhere: orientation and position still agree on 1-3.
  Files files = scout_series();
  for (auto& [path, h] : files) {
    // Positions 4 and 5 are Rows and Columns as laid out by image(), so every image becomes
    // 512x512 and the matrix no longer tells the scouts apart.
    h[4].second = V::integer(512);
    h[5].second = V::integer(512);
  }
  const std::vector<DCMGroup> split = {{names("1.2.3.4", 4, 33), false}, {names("1.2.3.4", 1, 3), true}};
  EXPECT_EQ(run(files, {}, true), split);
  // A position given as one number makes that scorer abstain for the series:
  // orientation alone flags 1-3, which is not enough.
  files[20].second[3].second = V::floating(195);
  const std::vector<DCMGroup> whole = {{names("1.2.3.4", 1, 33), false}};
  EXPECT_EQ(run(files, {}, true), whole);
  // Backslash-separated text is not a numeric list either, so the series stays whole.
  files[20].second[3].second = V::str("0\\0\\195");
  EXPECT_EQ(run(files, {}, true), whole);
}

// Builds 69 headers: two scout series at indices 0-65 and three strays at 66-68 with no study UID.
// group_series_indices gives the reference grouping, and SeriesGrouper::add_at with each original
// index must reproduce it for four random visiting orders, with and without splitting.
TEST(GroupSeries, HeadersGivenOutOfOrderGroupAsInOrder) {
  Files files = scout_series("2.2");
  for (auto& f : scout_series("1.1")) files.push_back(f);
  files.push_back({"s-a", {{"SeriesInstanceUID", V::str("3.3")}, {"InstanceNumber", V::integer(1)}}});
  files.push_back({"s-b", {{"SeriesInstanceUID", V::str("3.3")}, {"InstanceNumber", V::integer(1)}}});
  files.push_back({"s-c", {{"SeriesInstanceUID", V::str("3.3")}, {"InstanceNumber", V::integer(0)}}});
  std::vector<const Header*> headers;
  for (const auto& f : files) headers.push_back(&f.second);
  std::vector<std::size_t> visit(files.size());
  for (std::size_t i = 0; i < visit.size(); ++i) visit[i] = i;
  std::mt19937 shuffle_seed(11);
  for (bool split : {false, true}) {
    const std::vector<IndexGroup> expected = group_series_indices(headers, {}, split);
    ASSERT_EQ(expected.size(), split ? 5u : 3u);
    // No study sorts first; equal InstanceNumbers keep input order.
    const std::vector<std::size_t> strays =
        split ? std::vector<std::size_t>{68, 66, 67} : std::vector<std::size_t>{66, 67, 68};
    EXPECT_EQ(expected.front(), (IndexGroup{strays, false}));
    for (int round = 0; round < 4; ++round) {
      std::shuffle(visit.begin(), visit.end(), shuffle_seed);
      SeriesGrouper grouper({}, split);
      for (std::size_t i : visit) {
        std::vector<const DicomValue*> values;
        // Values are looked up in the grouper's own keyword order, so the array lines up with
        // keywords().
        for (const std::string& keyword : grouper.keywords()) values.push_back(find_value(*headers[i], keyword));
        grouper.add_at(i, values);
      }
      EXPECT_EQ(grouper.finish(), expected) << "split " << split << ", round " << round;
    }
  }
}

TEST(GroupSeries, DuplicatePathsAreKeptAndEveryInputComesBackOnce) {
  // Random headers over a few values: every input position is returned once.
  std::mt19937 rng(12345);
  // The pool mixes value kinds, NaN, negative zero, an empty list, a huge component and an
  // unsupported value. Each keyword is present with probability 3/4, and at most 39 headers share
  // 5 possible paths.
  const DicomValue pool[] = {V::str("1"), V::str("2"), V::integer(1), V::null(), V::float_list({0, 0, 1}),
                             V::float_list({kNaN}), V::int_list({}), V::str_list({"1"}), V::unsupported("x"),
                             V::floating(-0.0), V::float_list({0, 0, 1e300}), V::integer(256)};
  const char* keys[] = {"StudyInstanceUID", "SeriesInstanceUID", "InstanceNumber", "ImageOrientationPatient",
                        "ImagePositionPatient", "Rows", "Columns"};
  for (int round = 0; round < 200; ++round) {
    Files files;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      Header h;
      for (const char* key : keys)
        if (rng() % 4 != 0) h.emplace_back(key, pool[rng() % std::size(pool)]);
      files.emplace_back(std::to_string(rng() % 5), std::move(h));  // paths repeat
    }
    for (bool split : {false, true}) {
      std::vector<std::size_t> seen(files.size(), 0);
      std::vector<const Header*> headers;
      for (const auto& f : files) headers.push_back(&f.second);
      for (const IndexGroup& g : group_series_indices(headers, {}, split)) {
        // No group may be empty, and each input index must appear exactly once across all groups.
        EXPECT_FALSE(g.members.empty());
        for (std::size_t i : g.members) ++seen[i];
      }
      EXPECT_EQ(seen, std::vector<std::size_t>(files.size(), 1)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kiv::group
