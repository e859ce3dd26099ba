// parse_header reads only what its look-ups can reach; here it is held to the
// whole read (from_reader_flexible, then each identifier looked up in turn)
// on pydicom's test files, every cut of their first bytes, and damaged copies,
// and on a small multi-frame header cut and damaged at every offset.
#include "kiv/header/parse_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiv/dicom/reader.hpp"

namespace kiv::header {
namespace {

namespace fs = std::filesystem;
using dicom::DataSet;
using dicom::Tag;

const std::vector<std::string> kNoTags;
// Tags beyond the defaults, private blocks, a sequence, pixel data, and
// identifiers that name nothing.
const std::vector<std::string> kFarTags = {
    "PixelData", "(0029,\"SIEMENS CSA HEADER\",10)", "(0009,\"GEMS_IDEN_01\",04)", "00091001",
    "ReferencedImageSequence", "SpecificCharacterSet", "Modality", "(7fe0,0010)", "NoSuchKeyword",
    "ReferencedImageSequence.0.ReferencedSOPInstanceUID", "FFFEE000", "(0008,\"ACME\",01)",
};

Result<HeaderMap> whole_read(const Result<dicom::FileObject>& file, std::span<const std::string> include_tags) {
  if (!file) return fail(file.error());
  HeaderMap header;
  for (const auto& identifier : include_tags)
    if (auto kv = extract_dcm_values(file->dataset, identifier)) header.insert_or_assign(kv->first, kv->second);
  for (const auto keyword : DEFAULT_HEADER_KEYWORDS)
    if (auto kv = extract_dcm_values(file->dataset, keyword)) header.insert_or_assign(kv->first, kv->second);
  return header;
}

std::string describe(const Result<HeaderMap>& r) {
  if (!r) return "error: " + r.error();
  std::vector<std::string> rows;
  for (const auto& [k, v] : *r) rows.push_back(k + "=" + v.to_text());
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& row : rows) out += row + "; ";
  return out;
}

// The light read holds exactly the whole read's top-level elements that it
// is to keep, and parse_header's result is the whole read's.
void expect_same(std::string_view bytes, const std::string& what) {
  const auto whole_file = dicom::from_reader_flexible(bytes);
  for (const auto* include : {&kNoTags, &kFarTags}) {
    const auto light = parse_header(bytes, *include);
    const auto whole = whole_read(whole_file, *include);
    ASSERT_EQ(light.has_value(), whole.has_value()) << what << "\n" << describe(light) << "\n" << describe(whole);
    if (!light) ASSERT_EQ(light.error(), whole.error()) << what;
    else ASSERT_EQ(*light, *whole) << what << "\n" << describe(light) << "\n" << describe(whole);
  }
  const dicom::KeepSet keep{{Tag(0x0008, 0x0005), Tag(0x0010, 0x0010), Tag(0x7FE0, 0x0010)}, {0x0029}};
  const auto light = dicom::from_reader_flexible_keeping(bytes, keep);
  const auto& whole = whole_file;
  ASSERT_EQ(light.has_value(), whole.has_value()) << what;
  if (!light) return;
  EXPECT_EQ(light->meta.transfer_syntax, whole->meta.transfer_syntax) << what;
  const DataSet& ds = whole->dataset;
  const auto kept = std::count_if(ds.elements().begin(), ds.elements().end(),
                                  [&](const dicom::Element& e) { return keep.contains(e.tag); });
  ASSERT_EQ(light->dataset.size(), static_cast<std::size_t>(kept)) << what;
  for (const dicom::Element& e : light->dataset.elements()) {
    const dicom::Element* w = ds.find(e.tag);
    ASSERT_NE(w, nullptr) << what;
    EXPECT_EQ(e.vr, w->vr) << what;
    EXPECT_EQ(e.length, w->length) << what;
    EXPECT_EQ(e.value.view(), w->value.view()) << what;
    EXPECT_EQ(e.fragments.size(), w->fragments.size()) << what;
  }
}

struct CorpusFile {
  std::string name;
  std::string bytes;
};

std::vector<CorpusFile> corpus() {
  std::vector<CorpusFile> out;
  const fs::path root = KIV_PYDICOM_DATA;
  if (root.empty()) return out;
  for (const fs::path& dir : {root, root.parent_path() / "charset_files"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out.push_back({fs::relative(entry.path(), root.parent_path()).string(), std::move(bytes).str()});
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

constexpr std::size_t kHead = 1024;

// Every offset of the first KiB (where headers are), then 16 steps across.
std::vector<std::size_t> offsets(std::size_t size) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i <= std::min(size, kHead); ++i) out.push_back(i);
  for (std::size_t i = 1; size > kHead && i < 16; ++i) out.push_back(kHead + (size - kHead) * i / 16);
  return out;
}

// Bytes written over the file at an offset: a flipped byte; the tag of
// PatientName, which brings elements out of order or out of their items; an
// undefined length.
const std::string kDamage[] = {"\xff", std::string("\x10\x00\x10\x00", 4), "\xff\xff\xff\xff"};

TEST(ParseHeader, MatchesTheWholeReadOnCorpusFilesCutAndDamaged) {
  const auto files = corpus();
  if (files.empty()) GTEST_SKIP() << "pydicom's test files not found";
  // A data set that carries on, out of order, after everything else.
  const std::string tail = std::string("\x10\x00\x10\x00PN\x08\x00", 8) + "TAIL^END";
  for (const CorpusFile& f : files) {
    expect_same(f.bytes, f.name);
    expect_same(f.bytes + tail, f.name + " + tail");
    for (std::size_t at : offsets(f.bytes.size())) {
      expect_same(std::string_view(f.bytes).substr(0, at), f.name + " cut at " + std::to_string(at));
      if (at <= kHead && at % 16 != 0) continue;  // damage at every 16th offset of the head
      for (std::size_t d = 0; d < std::size(kDamage); ++d) {
        std::string damaged = f.bytes;
        damaged.replace(std::min(at, damaged.size()), kDamage[d].size(), kDamage[d]);
        expect_same(damaged, f.name + " damage " + std::to_string(d) + " at " + std::to_string(at));
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}


// Writes data sets of nested sequences in one of the three uncompressed
// encodings, lengths defined or not.
struct Writer {
  bool explicit_vr;
  bool big_endian;

  std::string u16(std::uint16_t v) const {
    return big_endian ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  std::string u32(std::uint32_t v) const {
    const std::string high = u16(std::uint16_t(v >> 16)), low = u16(std::uint16_t(v));
    return big_endian ? high + low : low + high;
  }
  std::string element(Tag tag, std::string_view vr, std::string_view value, bool defined = true) const {
    const std::uint32_t length = defined ? std::uint32_t(value.size()) : 0xFFFFFFFF;
    std::string out = u16(tag.group) + u16(tag.element);
    if (!explicit_vr) out += u32(length);
    else if (vr == "SQ" || vr == "OB" || vr == "UT") out += std::string(vr) + std::string(2, '\0') + u32(length);
    else out += std::string(vr) + u16(std::uint16_t(length));
    return out + std::string(value);
  }
  std::string item(std::string_view content, bool defined) const {
    std::string out = u16(0xFFFE) + u16(0xE000) + u32(defined ? std::uint32_t(content.size()) : 0xFFFFFFFF);
    out += content;
    if (!defined) out += u16(0xFFFE) + u16(0xE00D) + u32(0);
    return out;
  }
  std::string sequence(Tag tag, const std::vector<std::string>& items, bool defined) const {
    std::string value;
    for (const auto& i : items) value += i;
    if (defined) return element(tag, "SQ", value);
    return element(tag, "SQ", "", false) + value + u16(0xFFFE) + u16(0xE0DD) + u32(0);
  }
};

// A multi-frame header in miniature: items of nested sequences, defined and
// undefined lengths mixed, a PatientName inside that damage can bring to
// the top, and elements after them.
std::string frames(const Writer& w) {
  const std::string name = w.element(Tag(0x0010, 0x0010), "PN", "INNER^NAME");
  std::vector<std::string> groups;
  for (int f = 0; f < 3; ++f) {
    const bool defined = f != 1;
    const std::string at = w.element(Tag(0x0020, 0x0032), "DS", "1\\2\\" + std::to_string(f) + " ");
    const std::string position = w.sequence(Tag(0x0020, 0x9113), {w.item(at, defined)}, defined);
    const std::string content = w.sequence(
        Tag(0x0020, 0x9111), {w.item(w.element(Tag(0x0020, 0x9056), "SH", "1 ") + name, !defined)}, !defined);
    groups.push_back(w.item(content + position + w.element(Tag(0x0028, 0x9110), "SQ", "", true), defined));
  }
  return w.element(Tag(0x0008, 0x0060), "CS", "MR") + w.element(Tag(0x0010, 0x0010), "PN", "DOE^JOHN") +
         w.sequence(Tag(0x5200, 0x9229), {w.item(name, false)}, false) +
         w.sequence(Tag(0x5200, 0x9230), groups, true) +
         w.element(Tag(0x7FE0, 0x0010), "OB", "pixels");
}

TEST(ParseHeader, PassingOverSequencesMatchesTheWholeReadWhereverTheyAreCutOrDamaged) {
  const std::pair<Writer, std::string_view> syntaxes[] = {
      {{true, false}, dicom::uids::ExplicitVRLittleEndian},
      {{false, false}, dicom::uids::ImplicitVRLittleEndian},
      {{true, true}, dicom::uids::ExplicitVRBigEndian},
  };
  for (const auto& [w, ts] : syntaxes) {
    const Writer meta{true, false};
    std::string uid(ts);
    if (uid.size() % 2) uid += '\0';
    const std::string group = meta.element(Tag(0x0002, 0x0010), "UI", uid);
    const std::string head = std::string(128, '\0') + "DICM" +
                             meta.element(Tag(0x0002, 0x0000), "UL", meta.u32(std::uint32_t(group.size()))) + group;
    const std::string file = head + frames(w);
    const auto whole = parse_header(file, kNoTags);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->at("PatientName").to_text(), "DOE^JOHN") << ts;
    // Sequences nested to where the decoder halts, and just short of it.
    constexpr int kDeepest = dicom::kMaxSequenceDepth;
    for (const int levels : {kDeepest - 1, kDeepest, kDeepest + 1}) {
      for (const bool defined : {true, false}) {
        std::string nested = w.element(Tag(0x0010, 0x0010), "PN", "INNER^NAME");
        for (int i = 0; i < levels; ++i)
          nested = w.sequence(Tag(0x0040, 0xA730), {w.item(nested, defined)}, defined);
        expect_same(head + w.element(Tag(0x0008, 0x0060), "CS", "MR") + nested +
                        w.element(Tag(0x0010, 0x0010), "PN", "AFTER^ALL"),
                    std::string(ts) + " nested " + std::to_string(levels));
      }
    }
    for (std::size_t at = head.size(); at <= file.size(); ++at) {
      expect_same(std::string_view(file).substr(0, at), std::string(ts) + " cut at " + std::to_string(at));
      for (std::size_t d = 0; d < std::size(kDamage); ++d) {
        std::string damaged = file;
        damaged.replace(std::min(at, damaged.size()), kDamage[d].size(), kDamage[d]);
        expect_same(damaged, std::string(ts) + " damage " + std::to_string(d) + " at " + std::to_string(at));
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kiv::header
