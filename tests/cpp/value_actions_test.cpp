/*
 * Exercises the de-identification value actions (remove, replace_with, hash, hash_uid and jitter)
 * on datasets built through put_value. Results are read back as header text, and failures are
 * compared by their exact message. The expectations show that a failing action leaves the
 * element's earlier value in place. Private tags are named by creator string, group and element
 * byte, and replace_with resolves them to a block in the group, claiming a creator slot when
 * inserting.
 */
#include "kiv/deid/actions.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "kiv/header/element_value.hpp"

namespace kiv::deid {
namespace {

using dicom::PrimitiveValue;
using dicom::PrivateTag;
using dicom::Tag;
using dicom::VR;

constexpr Tag kPatientName{0x0010, 0x0010};
constexpr Tag kPatientBirthDate{0x0010, 0x0030};
constexpr Tag kOtherPatientIDs{0x0010, 0x1000};
constexpr Tag kRows{0x0028, 0x0010};
constexpr Tag kSOPInstanceUID{0x0008, 0x0018};
constexpr Tag kSeriesNumber{0x0020, 0x0011};
constexpr Tag kSliceThickness{0x0018, 0x0050};
constexpr Tag kPixelDataSize{0x0018, 0x9082};  // FD: a number the dictionary does not hold as text

using Texts = std::vector<std::string>;
using Ints = std::vector<std::int64_t>;

// Builds a dataset through put_value, failing the test if any element cannot be stored.
dicom::DataSet dataset(std::initializer_list<std::tuple<Tag, VR, PrimitiveValue>> elements) {
  dicom::DataSet ds;
  for (const auto& [tag, vr, value] : elements) EXPECT_TRUE(put_value(ds, tag, vr, value));
  return ds;
}

// Reads the value back as text. "absent" keeps a missing element distinct from an empty one.
std::string text_of(const dicom::DataSet& ds, Tag tag) {
  auto v = header::get_dcm_value(ds, tag);
  return v ? v->to_text() : "absent";
}

std::string error_of(const Result<void>& r) { return r ? "ok" : r.error(); }

// A private tag named by creator, group and low element byte. It resolves to (0019,100C) once
// (0019,0010) holds that creator.
const PrivateTag kAcme{"ACME 1.0", 0x0019, 0x0C};

TEST(Remove, DeletesAPublicOrAPrivateElementAndIgnoresAnAbsentOne) {
  auto ds = dataset({{Tag(0x0019, 0x0010), VR::LO, Texts{"ACME 1.0"}},
                     {Tag(0x0019, 0x100C), VR::LO, Texts{"secret"}},
                     {kPatientName, VR::PN, Texts{"Doe^John"}}});
  EXPECT_TRUE(apply_remove(ds, kPatientName));
  EXPECT_TRUE(apply_remove(ds, kAcme));
  // A creator that is not in the group matches nothing, and removing it still succeeds, as does
  // removing the absent Rows.
  EXPECT_TRUE(apply_remove(ds, PrivateTag{"OTHER", 0x0019, 0x0C}));
  EXPECT_TRUE(apply_remove(ds, kRows));
  EXPECT_EQ(ds.size(), 1u);
  // An item index is refused as the last step of a remove path.
  EXPECT_EQ(error_of(apply_remove(ds, dicom::Index{0})), "Nested item must be a tag");
}

TEST(ReplaceWith, ConvertsUnderTheElementsVR) {
  auto ds = dataset({{kRows, VR::US, Ints{512}}, {kPatientName, VR::PN, Texts{"Doe^John"}}});
  // The text is parsed under the element's VR. A failed parse returns the message and leaves 256
  // in place.
  EXPECT_TRUE(apply_replace_with(ds, kRows, "256", true));
  EXPECT_EQ(text_of(ds, kRows), "256");
  EXPECT_EQ(error_of(apply_replace_with(ds, kRows, "abc", true)), "(0028,0010): abc cannot be parsed as US");
  EXPECT_EQ(text_of(ds, kRows), "256");
  EXPECT_TRUE(apply_replace_with(ds, kPatientName, "", true));
  EXPECT_EQ(text_of(ds, kPatientName), "");
}

TEST(ReplaceWith, InsertsAnAbsentElementOnlyWhenAsked) {
  dicom::DataSet ds;
  // With insert set to false, an absent element stays absent and the call still succeeds.
  EXPECT_TRUE(apply_replace_with(ds, kPatientName, "ANON", false));
  EXPECT_TRUE(ds.empty());
  EXPECT_TRUE(apply_replace_with(ds, kPatientName, "ANON", true));
  ASSERT_NE(ds.find(kPatientName), nullptr);
  EXPECT_EQ(ds.find(kPatientName)->vr, VR::PN);
  EXPECT_TRUE(apply_replace_with(ds, Tag(0x0009, 0x0001), "x", true));  // an even-looking unknown tag
  EXPECT_EQ(ds.find(Tag(0x0009, 0x0001))->vr, VR::UN);
  EXPECT_TRUE(apply_replace_with(ds, Tag(0x0028, 0x0106), "0", true));  // "US or SS"
  EXPECT_EQ(ds.find(Tag(0x0028, 0x0106))->vr, VR::US);
}

TEST(ReplaceWith, InsertsAPrivateElementIntoItsCreatorsBlock) {
  const PrivateTag known{"GEMS_ACQU_01", 0x0019, 0x02};  // SL in the private dictionary
  auto ds = dataset({{Tag(0x0019, 0x0010), VR::LO, Texts{"SOMEONE ELSE"}}});
  // Slot 0x10 belongs to another creator, so the new creator takes 0x11. The element then lands at
  // 0x1100 plus 0x02, that is (0019,1102), with the dictionary's SL.
  EXPECT_TRUE(apply_replace_with(ds, known, "42", true));
  EXPECT_EQ(text_of(ds, Tag(0x0019, 0x0011)), "GEMS_ACQU_01");
  ASSERT_NE(ds.find(Tag(0x0019, 0x1102)), nullptr);
  EXPECT_EQ(ds.find(Tag(0x0019, 0x1102))->vr, VR::SL);
  EXPECT_EQ(text_of(ds, Tag(0x0019, 0x1102)), "42");
  // Again: the block now exists and the element is replaced in it.
  EXPECT_TRUE(apply_replace_with(ds, known, "7", true));
  EXPECT_EQ(text_of(ds, Tag(0x0019, 0x1102)), "7");
  // Two creators and one element: the second call reused the block instead of claiming another.
  EXPECT_EQ(ds.size(), 3u);

  // Inserting needs a VR, and this creator's element is not in the private dictionary. The same
  // call with insert off succeeds, because nothing is present to change.
  EXPECT_EQ(error_of(apply_replace_with(ds, kAcme, "x", true)),
            "(0019,xx0C) \"ACME 1.0\": Could not resolve VR for private tag");
  EXPECT_EQ(error_of(apply_replace_with(ds, known, "x", true)), "(0019,1102): x cannot be parsed as SL");
  EXPECT_TRUE(apply_replace_with(ds, kAcme, "x", false));
}

TEST(ReplaceWith, FailsWhenTheGroupHasNoFreeBlock) {
  dicom::DataSet ds;
  // Claims every creator slot from 0x10 to 0xFF, 240 in all, so a new creator has nowhere to go.
  for (std::uint16_t block = 0x10; block <= 0xFF; ++block)
    ASSERT_TRUE(put_value(ds, Tag(0x0019, block), VR::LO, Texts{"TAKEN"}));
  EXPECT_EQ(error_of(apply_replace_with(ds, PrivateTag{"GEMS_ACQU_01", 0x0019, 0x02}, "1", true)),
            "No free private creator slot in group 0019");
}

TEST(Hash, WritesTheFirstSixteenHexDigitsOfTheValueText) {
  auto ds = dataset({{kPatientName, VR::PN, Texts{"Doe^John"}},
                     {kOtherPatientIDs, VR::LO, Texts{"A", "B"}},
                     {kPatientBirthDate, VR::DA, Texts{"19700101"}}});
  EXPECT_TRUE(apply_hash(ds, kPatientName, std::nullopt));
  // The expected digests are fixed outputs, so any change to the hash or to the value text it
  // reads breaks them.
  EXPECT_EQ(text_of(ds, kPatientName), "6f3f8b50c5bc4039");
  // A multi-valued element hashes its bracketed list text.
  EXPECT_TRUE(apply_hash(ds, kOtherPatientIDs, std::nullopt));
  EXPECT_EQ(text_of(ds, kOtherPatientIDs), "c445251930886365");
  // The hash text is not a date, so the DA element rejects it and keeps its original value.
  EXPECT_EQ(error_of(apply_hash(ds, kPatientBirthDate, std::nullopt)),
            "(0010,0030): 531764f38242ecae cannot be parsed as DA");
  EXPECT_EQ(text_of(ds, kPatientBirthDate), "19700101");
  EXPECT_TRUE(apply_hash(ds, kRows, std::nullopt));  // absent: nothing to do
}

TEST(Hash, SaltComesFirst) {
  auto ds = dataset({{kPatientName, VR::PN, Texts{"Doe^John"}}});
  EXPECT_TRUE(apply_hash(ds, kPatientName, std::string("pepper")));
  // The salted digest differs from the unsalted one for the same name.
  EXPECT_EQ(text_of(ds, kPatientName), "7ce915a5dc7e9fa7");
}

TEST(HashUid, RewritesTheElement) {
  auto ds = dataset({{kSOPInstanceUID, VR::UI, Texts{"1.2.840.113619.2.55.3.604688119.968.126.1268323426"}}});
  EXPECT_TRUE(apply_hash_uid(ds, kSOPInstanceUID, {}));
  EXPECT_EQ(text_of(ds, kSOPInstanceUID), "1.2.840.113619.136942.502363.985169.218309.114122.938227.323426");
  auto short_uid = dataset({{kSOPInstanceUID, VR::UI, Texts{"1.2.3.4"}}});
  EXPECT_EQ(error_of(apply_hash_uid(short_uid, kSOPInstanceUID, {})), "UID is too short to be hashed");
}

// With range 2 and Int type the offsets come from -2, -1, 1 and 2. So 400 draws on 100 are
// expected to produce all four results and never 100 itself.
TEST(Jitter, IntOffsetsAreWholeAndNeverZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    auto ds = dataset({{kSeriesNumber, VR::IS, Texts{"100"}}});
    ASSERT_TRUE(apply_jitter(ds, kSeriesNumber, {JitterType::Int, 2.0, {}, {}}));
    seen.insert(text_of(ds, kSeriesNumber));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"102", "101", "99", "98"}));
}

TEST(Jitter, ClampsUnsignedVRsAndFloorsFloatOffsets) {
  for (int i = 0; i < 50; ++i) {
    auto ds = dataset({{kRows, VR::US, Ints{0}}, {Tag(0x0028, 0x0008), VR::IS, Texts{"10"}}});
    // Rows starts at 0 under the unsigned US, so a negative draw clamps to 0 and only 0 or 1 can
    // result.
    ASSERT_TRUE(apply_jitter(ds, kRows, {JitterType::Int, 1.0, {}, {}}));
    EXPECT_TRUE(text_of(ds, kRows) == "0" || text_of(ds, kRows) == "1");
    // A float offset within 0.5 is floored for the IS value 10. A negative offset gives 9 and a
    // positive one gives 10.
    ASSERT_TRUE(apply_jitter(ds, Tag(0x0028, 0x0008), {JitterType::Float, 0.5, {}, {}}));
    EXPECT_TRUE(text_of(ds, Tag(0x0028, 0x0008)) == "9" || text_of(ds, Tag(0x0028, 0x0008)) == "10");
  }
  auto ul = dataset({{Tag(0x0018, 0x9219), VR::UL, Ints{4294967295}}});  // an UL element
  // The fourth setting is a maximum above the UL limit, so the VR's own top still holds the +1
  // case at 4294967295.
  ASSERT_TRUE(apply_jitter(ul, Tag(0x0018, 0x9219), {JitterType::Int, 1.0, {}, 4294967300.0}));
  const std::string value = text_of(ul, Tag(0x0018, 0x9219));
  EXPECT_TRUE(value == "4294967295" || value == "4294967294") << value;
}

TEST(Jitter, HoldsTheResultWithinMinAndMax) {
  auto ds = dataset({{kSliceThickness, VR::DS, Texts{"5"}}, {kPixelDataSize, VR::FD, PrimitiveValue(std::vector<double>{5})}});
  // Min and max of 4.5 pin the result whatever offset the range of 100 draws.
  ASSERT_TRUE(apply_jitter(ds, kSliceThickness, {JitterType::Float, 100.0, 4.5, 4.5}));
  EXPECT_EQ(text_of(ds, kSliceThickness), "4.5");
  // An FD value is binary, not text, yet a range of 0.001 still moves it away from 5.
  ASSERT_TRUE(apply_jitter(ds, kPixelDataSize, {JitterType::Float, 1e-3, {}, {}}));
  EXPECT_NE(text_of(ds, kPixelDataSize), "5");
}

TEST(Jitter, RefusesWhatItCannotDraw) {
  auto ds = dataset({{kSeriesNumber, VR::IS, Texts{"3"}}, {kPatientName, VR::PN, Texts{"Doe^John"}},
                     {kOtherPatientIDs, VR::LO, Texts{"1", "2"}}, {Tag(0x0028, 0x0103), VR::SS, Texts{"1"}}});
  struct Case {
    Tag tag;
    JitterSettings settings;
    const char* error;
  };
  const Case cases[] = {
      {kSeriesNumber, {JitterType::Float, 0.0, {}, {}}, "jitter_range cannot be 0"},
      {kSeriesNumber, {JitterType::Int, 0.5, {}, {}}, "jitter_range 0.5 leaves no whole offset other than 0"},
      {kSeriesNumber, {JitterType::Int, -2.0, {}, {}}, "jitter_range cannot be negative: -2"},
      {kPatientName, {JitterType::Float, 2.0, {}, {}}, "(0010,0010): Unsupported value type for jittering"},
      {kOtherPatientIDs, {JitterType::Float, 2.0, {}, {}}, "(0010,1000): Unsupported value type for jittering"},
  };
  // Each bad setting or unsupported value gives its exact message, and none of them alters
  // SeriesNumber.
  for (const Case& c : cases) EXPECT_EQ(error_of(apply_jitter(ds, c.tag, c.settings)), c.error);
  EXPECT_EQ(text_of(ds, kSeriesNumber), "3");
  // A fractional offset does not fit a signed short.
  auto ss = apply_jitter(ds, Tag(0x0028, 0x0103), {JitterType::Float, 0.5, 1.25, 1.25});
  EXPECT_EQ(error_of(ss), "(0028,0103): 1.25 cannot be parsed as SS");
}

// Random bytes, huge numbers and long texts under every VR an action may
// meet: each action returns, with a value or a message.
TEST(ValueActions, AnyValueTextReturns) {
  // The seed is fixed, so every run draws the same inputs.
  std::mt19937_64 rng(11);
  const std::vector<std::string> specials = {std::string(10000, '9'), std::string(10000, '.'), "1e999", "-1e999",
                                             "nan", std::string(10000, '\\'), "99999999999999999999999"};
  const VR vrs[] = {VR::DS, VR::IS, VR::US, VR::UL, VR::SS, VR::SL, VR::FL, VR::FD, VR::DA, VR::DT, VR::TM,
                    VR::UI, VR::LO, VR::OB, VR::UN, VR::AT, VR::SQ};
  const Tag tag(0x0011, 0x1001);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (i % 3 == 0) {
      // One input in three is a special. The rest are up to 39 bytes long, about two thirds of
      // them from '0' to ';' and the others arbitrary bytes.
      text = specials[rng() % specials.size()];
    } else {
      text.resize(rng() % 40);
      for (char& c : text) c = static_cast<char>(rng() % 3 ? '0' + rng() % 12 : rng());
    }
    const VR vr = vrs[rng() % std::size(vrs)];
    dicom::DataSet ds;
    dicom::Element e;
    e.tag = tag;
    e.vr = vr;
    // The raw bytes go in under the chosen VR without any check that they suit it.
    e.value = dicom::Bytes(text);
    e.length = static_cast<std::uint32_t>(text.size());
    // The actions below run one after another on the same element, each seeing what the previous
    // one left. Their results are ignored: the test only asks that every call returns.
    ds.put(std::move(e));
    (void)apply_hash(ds, tag, std::nullopt);
    (void)apply_hash_uid(ds, tag, {});
    (void)apply_jitter(ds, tag, {rng() % 2 ? JitterType::Int : JitterType::Float, 1e300, {}, {}});
    (void)apply_replace_with(ds, tag, text, true);
    (void)apply_replace_with(ds, Tag(0x0028, 0x0010), text, true);
  }
}

}  // namespace
}  // namespace kiv::deid
