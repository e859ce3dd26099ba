/*
 * Exercises the header reader at two levels. The first is read_until_pixels, driven through
 * VirtualFile, a synthetic ByteSource that logs every read, seek, peek and mapping. The second is
 * parse_dicom_until_stop_tags, fed whole buffers assembled from the byte-building helpers. The
 * file tests run twice through a boolean parameter: once with a file that lends its bytes as a
 * mapping, and once with a file reachable only through read. Both runs must give the same header,
 * and the logs pin the size of each attempt: 5,000,000 bytes at first, doubling each time, capped
 * by the file's length and the limit. The buffer tests pin the offset where the scan stops, or
 * whether it asks for more data or fails.
 */
#include "kiv/dicom/header_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dicom_bytes.hpp"
#include <fmt/format.h>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/reader.hpp"

namespace kiv::dicom {
namespace {

using namespace kiv::testing;

// Transfer syntax UIDs handed to part10. In the scan cases, each one decides how the data set
// after the meta is parsed, or whether it can be parsed at all.
const std::string kExplicit = "1.2.840.10008.1.2.1";
const std::string kImplicit = "1.2.840.10008.1.2";
const std::string kBigEndian = "1.2.840.10008.1.2.2";
const std::string kDeflated = "1.2.840.10008.1.2.1.99";
// The exact error the reader must return for input that is neither a Part 10 file nor a bare data
// set it can parse, empty input included.
const std::string kNotDicom =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

// A file made of literal bytes and runs of zeros, synthesised on demand so
// that a 100 MB file costs nothing to hold. It records every read and seek.
// With `lend` it behaves as a regular file does: it lends its bytes as a
// mapping and lets them be peeked at. Mappings are recorded among the reads,
// so that either way `reads` lists what each attempt asked for; peeks, which
// come before any attempt, are recorded apart.
class VirtualFile final : public util::ByteSource {
 public:
  // lend defaults to false, so a default-constructed file answers only read, seek and size.
  explicit VirtualFile(bool lend = false) : lend(lend) {}

  // Appends literal bytes; segments are laid out in the order they are added.
  VirtualFile& bytes(std::string b) {
    segments_.push_back({std::move(b), 0});
    return *this;
  }
  // Appends a run of n zero bytes that holds no memory, which is what makes files of 100 MB cheap.
  VirtualFile& zeros(std::uint64_t n) {
    segments_.push_back({{}, n});
    return *this;
  }
  // Sums the segment lengths on every call with no caching, so segments may still be appended
  // after the file is built.
  std::uint64_t length() const {
    std::uint64_t total = 0;
    for (const auto& s : segments_) total += s.length();
    return total;
  }
  // Copies n bytes from offset from, so that a test can compare the returned header with the
  // file's own prefix.
  std::string slice(std::uint64_t from, std::size_t n) const {
    std::string out(n, '\0');
    copy_out(from, n, out.data());
    return out;
  }

  // The requested size is logged before anything else, so a failing read still appears in reads.
  // The answer is at most chunk bytes, never runs past the end, and is 0 at the end.
  Result<std::size_t> read(char* out, std::size_t n) override {
    reads.push_back(n);
    if (fail_read) return fail("read broke");
    // Example: with chunk 7 and 100 bytes left, a request for 5,000,000 gets 7, so the reader must
    // loop until it has what it asked for.
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>({n, chunk, length() - pos_}));
    copy_out(pos_, got, out);
    pos_ += got;
    return got;
  }
  // Every target offset is logged, even when the seek then fails.
  Result<void> seek(std::uint64_t offset) override {
    seeks.push_back(offset);
    if (fail_seek) return fail("seek broke");
    pos_ = offset;
    return {};
  }
  // Reports the synthetic length; with fail_size set, the reader is expected to wrap this error as
  // a metadata failure.
  Result<std::uint64_t> size() override {
    if (fail_size) return fail("stat broke");
    return length();
  }
  // A mapping always starts at offset 0 and ignores the read position. Its requested length goes
  // into reads, so both kinds of file log exactly one entry per attempt.
  std::optional<util::LentBytes> map(std::uint64_t n) override {
    if (!lend) return std::nullopt;
    reads.push_back(static_cast<std::size_t>(n));
    // One attempt's bytes at a time: the memory bound.
    if (!last_lent_.expired()) lent_twice = true;
    // The copy is owned by a shared_ptr handed to LentBytes. last_lent_ watches it weakly, so
    // lent_twice is set only if an earlier mapping is still held when a new one is requested.
    auto bytes = std::make_shared<std::string>(slice(0, static_cast<std::size_t>(std::min(n, length()))));
    last_lent_ = bytes;
    return util::LentBytes(*bytes, bytes);
  }

  // Copies the first min(n, length) bytes and logs the request apart from reads; a file that does
  // not lend refuses peeks.
  std::optional<std::size_t> peek(char* out, std::size_t n) override {
    if (!lend) return std::nullopt;
    peeks.push_back(n);
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(n, length()));
    copy_out(0, got, out);
    return got;
  }

  // Public, so a test can turn lending off after construction, as the read-failure case does.
  bool lend = false;
  std::vector<std::size_t> peeks;
  std::vector<std::size_t> reads;
  std::vector<std::uint64_t> seeks;
  // Caps every read's answer to force short reads; the maximum value means no cap.
  std::size_t chunk = std::numeric_limits<std::size_t>::max();  // largest read answered
  // Each flag makes the matching call return a fixed error message.
  bool fail_size = false, fail_seek = false, fail_read = false;
  bool lent_twice = false;  // a mapping was asked for while another lived

 private:
  // A segment is literal bytes or, when bytes is empty, a run of zeros; an empty bytes segment
  // with a zero count has length 0.
  struct Segment {
    std::string bytes;
    std::uint64_t zeros = 0;
    std::uint64_t length() const { return bytes.empty() ? zeros : bytes.size(); }
  };

  // Walks the segments, keeping start as the offset of the current one, and copies the part of
  // each that overlaps [from, from + n), zero-filling zero runs. from advances with each copy, so
  // later segments are entered at their start. Example: with 10 literal bytes followed by 5 zeros,
  // from 8 and n 4 copies 2 literal bytes and then 2 zeros.
  void copy_out(std::uint64_t from, std::size_t n, char* out) const {
    std::uint64_t start = 0;
    for (const auto& s : segments_) {
      const std::uint64_t end = start + s.length();
      if (n > 0 && from < end) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end - from, n));
        if (s.bytes.empty()) std::memset(out, 0, take);
        else std::memcpy(out, s.bytes.data() + (from - start), take);
        out += take;
        from += take;
        n -= take;
      }
      start = end;
    }
  }

  std::vector<Segment> segments_;
  // The read position, moved only by read and seek; map and peek neither use it nor change it.
  std::uint64_t pos_ = 0;
  std::weak_ptr<std::string> last_lent_;
};

// Headers with any declared length, the value left to the caller.
std::string long_header(std::uint16_t g, std::uint16_t e, std::string_view vr, std::uint32_t length) {
  // A 12-byte explicit VR long-form header: tag, VR, two reserved zero bytes and a 32-bit length,
  // all little-endian.
  return u16le(g) + u16le(e) + std::string(vr) + std::string(2, '\0') + u32le(length);
}
std::string implicit_header(std::uint16_t g, std::uint16_t e, std::uint32_t length) {
  // An 8-byte implicit VR header: the tag and a 32-bit length.
  return u16le(g) + u16le(e) + u32le(length);
}
// A 12-byte (7FE0,0010) header; the file tests expect the returned header to end just before it.
std::string pixel_header(std::uint32_t length) { return long_header(0x7FE0, 0x0010, "OW", length); }

std::string name(std::string_view v) { return explicit_le(0x0010, 0x0010, "PN", v); }
std::string sop_uid() { return explicit_le(0x0008, 0x0018, "UI", "1.2.3.4"); }
std::string modality() { return explicit_le(0x0008, 0x0060, "CS", "MR"); }

// A Part 10 file of `header_size` bytes before Pixel Data (one long private
// OB value fills the gap), then `pixels` bytes of pixels.
VirtualFile big_file(bool lend, std::uint64_t header_size, std::uint32_t pixels) {
  const std::string head = part10(kExplicit, "");
  // The 12 is the OB header itself, so head, the OB header and the filler total header_size, and
  // the whole file is header_size + 12 + pixels bytes. header_size must exceed head.size() + 12.
  // Example: 7,000,000 with pixels of 93,000,000 - 12 gives exactly 100,000,000.
  const auto filler = static_cast<std::uint32_t>(header_size - head.size() - 12);
  VirtualFile f(lend);
  f.bytes(head + long_header(0x0029, 0x1010, "OB", filler)).zeros(filler);
  f.bytes(pixel_header(pixels)).zeros(pixels);
  return f;
}

// An empty caller list, so only the default stop tags apply.
const std::vector<Tag> kNoTags;

// Every attempt, on a file that lends its bytes (a regular file, mapped) and
// on one that must be read (a pipe, a device): the same reads, bytes and
// errors.
class ReadUntilPixels : public ::testing::TestWithParam<bool> {
 protected:
  // true means a file that lends its bytes; false means one read only through read.
  bool lend() const { return GetParam(); }
  VirtualFile file() const { return VirtualFile(lend()); }
  // Fails the test if any read call saw a mapping requested while an earlier one was still alive.
  void TearDown() override { EXPECT_FALSE(lent_twice) << "two attempts' bytes alive at once"; }
  // Runs the read and notes whether the file broke the memory bound.
  Result<std::string> read(VirtualFile& f, std::span<const Tag> tags = kNoTags,
                           std::optional<std::uint64_t> max = std::nullopt) {
    // An unset max leaves the reader's own limit in force, which the error texts below show to be
    // 50,000,000 bytes.
    auto header = read_until_pixels(f, tags, max);
    // Accumulated over every file a test reads, because TearDown sees only this flag.
    lent_twice = lent_twice || f.lent_twice;
    return header;
  }
  bool lent_twice = false;
};
// Runs each TEST_P twice, named Regular for the lending file and Pipe for the read-only one.
INSTANTIATE_TEST_SUITE_P(Files, ReadUntilPixels, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Regular" : "Pipe"; });

TEST_P(ReadUntilPixels, SmallHeaderTakesOneReadAndReturnsExactlyTheHeader) {
  VirtualFile f = big_file(lend(), 3'000'000, 40'000'000);
  auto header = read(f);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size(), 3'000'000u);
  EXPECT_TRUE(*header == f.slice(0, 3'000'000));
  // One 5,000,000-byte attempt covers the 3,000,000-byte header and the 12-byte Pixel Data header
  // after it, so a single read preceded by a seek to 0 suffices.
  EXPECT_EQ(f.reads, (std::vector<std::size_t>{5'000'000}));
  EXPECT_EQ(f.seeks, (std::vector<std::uint64_t>{0}));
}

TEST_P(ReadUntilPixels, AHeaderWithinThePeekTakesNoRead) {
  // Only a regular file is peeked at; a header found there ends the read.
  struct Case {
    std::uint64_t header_size;
    std::vector<std::size_t> peeks_of_a_regular_file, reads_of_a_regular_file, reads_of_a_pipe;
  };
  // header_size counts the bytes before the Pixel Data header, whose 12 bytes must also fall
  // inside the peek. At kPeekSize - 12 they end exactly at the peek's end. At kPeekSize - 11 one
  // byte lies beyond it, so a regular file is read as well. A first attempt asks for the whole
  // file when it is under 5,000,000 bytes: 1,000 + 12 + 1,000,000 in the first case and 4,000,012
  // in the last.
  const Case kCases[] = {
      {1'000, {kPeekSize}, {}, {1'000'000 + 1'000 + 12}},
      {kPeekSize - 12, {kPeekSize}, {}, {1'000'000 + kPeekSize}},
      {kPeekSize - 11, {kPeekSize}, {1'000'000 + kPeekSize + 1}, {1'000'000 + kPeekSize + 1}},
      {3'000'000, {kPeekSize}, {4'000'012}, {4'000'012}},
  };
  for (const Case& c : kCases) {
    VirtualFile f = big_file(lend(), c.header_size, 1'000'000);
    auto header = read(f);
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(*header == f.slice(0, c.header_size)) << c.header_size;
    EXPECT_EQ(f.peeks, lend() ? c.peeks_of_a_regular_file : std::vector<std::size_t>{}) << c.header_size;
    EXPECT_EQ(f.reads, lend() ? c.reads_of_a_regular_file : c.reads_of_a_pipe) << c.header_size;
  }
}

TEST_P(ReadUntilPixels, LargeHeaderDoublesTheRead) {
  // The 5,000,000-byte attempt falls short of the 7,000,000-byte header and the doubled 10,000,000
  // finds the stop. Each attempt seeks back to 0 and starts over.
  VirtualFile f = big_file(lend(), 7'000'000, 93'000'000 - 12);
  ASSERT_EQ(f.length(), 100'000'000u);
  auto header = read(f);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size(), 7'000'000u);
  EXPECT_EQ(f.reads, (std::vector<std::size_t>{5'000'000, 10'000'000}));
  EXPECT_EQ(f.seeks, (std::vector<std::uint64_t>{0, 0}));
}

TEST_P(ReadUntilPixels, NoStopTagWithinTheLimitFails) {
  // A value declaring almost 4 GiB must not make us read (or allocate) it.
  const std::string head = part10(kExplicit, name("DOE"));
  VirtualFile f = file();
  // The OB value claims 0xFFFF0000 bytes, but only zeros follow up to 60,000,000, so no stop is
  // found. Attempts double from 5,000,000 until the 50,000,000 limit caps the fifth.
  f.bytes(head + long_header(0x0029, 0x1010, "OB", 0xFFFF0000)).zeros(60'000'000 - head.size() - 12);
  ASSERT_EQ(f.length(), 60'000'000u);
  auto header = read(f);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(),
            "Could not find stop tags within max_size limit of 50000000 bytes. Consider increasing "
            "max_size or checking if this is a valid DICOM file.");
  EXPECT_EQ(f.reads, (std::vector<std::size_t>{5'000'000, 10'000'000, 20'000'000, 40'000'000, 50'000'000}));
}

TEST_P(ReadUntilPixels, CallerLimitCapsTheLastRead) {
  VirtualFile f = big_file(lend(), 7'000'000, 1'000'000);
  // With max set to 6,000,000, the second attempt is cut from 10,000,000 to the limit, and the
  // 7,000,000-byte header still does not fit.
  auto header = read(f, kNoTags, 6'000'000);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(),
            "Could not find stop tags within max_size limit of 6000000 bytes. Consider increasing "
            "max_size or checking if this is a valid DICOM file.");
  EXPECT_EQ(f.reads, (std::vector<std::size_t>{5'000'000, 6'000'000}));
}

TEST_P(ReadUntilPixels, FileWithoutStopTagWithinTheLimitComesBackWhole) {
  const std::string head = part10(kExplicit, name("DOE"));
  // The OB value ends exactly at the 2,000,000-byte end of the file, so the scan runs out of data
  // with no stop tag. Because the whole file was read, the whole file comes back.
  const auto filler = static_cast<std::uint32_t>(2'000'000 - head.size() - 12);
  VirtualFile f = file();
  f.bytes(head + long_header(0x0029, 0x1010, "OB", filler)).zeros(filler);
  auto header = read(f);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size(), 2'000'000u);
  EXPECT_TRUE(*header == f.slice(0, 2'000'000));
  EXPECT_EQ(f.reads, (std::vector<std::size_t>{2'000'000}));

  // Above the initial read, the reads grow to the file's length and stop.
  VirtualFile g = file();
  const auto g_filler = static_cast<std::uint32_t>(12'000'000 - head.size() - 12);
  g.bytes(head + long_header(0x0029, 0x1010, "OB", g_filler)).zeros(g_filler);
  ASSERT_TRUE(read(g));
  // 5,000,000 and 10,000,000 fall short, and the third attempt is capped at the file's 12,000,000
  // bytes.
  EXPECT_EQ(g.reads, (std::vector<std::size_t>{5'000'000, 10'000'000, 12'000'000}));
}

TEST_P(ReadUntilPixels, ShortReadsAreReadToTheEnd) {
  VirtualFile f = file();
  const std::string head = part10(kExplicit, modality() + name("DOE"));
  f.bytes(head + pixel_header(100'000)).zeros(100'000);
  // Reads answer at most 7 bytes. On a lending file the mapping path is taken, so chunk has no
  // effect there.
  f.chunk = 7;
  auto header = read(f);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, head);
}

TEST_P(ReadUntilPixels, CallerStopTagsJoinTheDefaults) {
  const std::string before = part10(kExplicit, sop_uid());
  // The expected header ends right before the SOP Instance UID element, the caller's first stop.
  // Listing Pixel Data again alongside the defaults changes nothing.
  const std::string before_sop = before.substr(0, before.size() - sop_uid().size());
  VirtualFile f = file();
  f.bytes(before + modality() + pixel_header(4)).zeros(4);
  const std::vector<Tag> caller = {Tag{0x0008, 0x0018}, Tag{0x7FE0, 0x0010}};
  auto header = read(f, caller);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, before_sop);

  // (0067,1018) stops the scan without being asked for.
  const std::string head = part10(kExplicit, modality());
  VirtualFile g = file();
  g.bytes(head + explicit_le(0x0067, 0x1018, "LO", "X ") + name("AFTER"));
  header = read(g);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, head);
}

TEST_P(ReadUntilPixels, EmptyAndTinyFilesAreNotDicom) {
  VirtualFile empty = file();
  auto header = read(empty);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), kNotDicom);

  VirtualFile tiny = file();
  tiny.bytes("0123456789");
  header = read(tiny);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), kNotDicom);
  // The 10-byte file gets one read of its full size before being rejected.
  EXPECT_EQ(tiny.reads, (std::vector<std::size_t>{10}));
}

TEST_P(ReadUntilPixels, SourceFailuresAreWrapped) {
  struct Case {
    // A pointer to the flag member to set, so that one loop covers all three failures.
    bool VirtualFile::*flag;
    const char* message;
  };
  static const Case kCases[] = {
      {&VirtualFile::fail_size, "Failed to get file metadata: stat broke"},
      {&VirtualFile::fail_seek, "Failed to seek to start: seek broke"},
      {&VirtualFile::fail_read, "Failed to read file: read broke"},
  };
  for (const Case& c : kCases) {
    VirtualFile f = file();
    f.bytes(part10(kExplicit, name("DOE")));
    // Sets that flag on this file only.
    f.*c.flag = true;
    // Reads happen only where the file cannot be mapped.
    if (c.flag == &VirtualFile::fail_read) f.lend = false;
    auto header = read(f);
    ASSERT_FALSE(header) << c.message;
    EXPECT_EQ(header.error(), c.message);
  }
}

// --- the scan itself, on buffers ---

struct ScanCase {
  const char* what;
  std::string buffer;
  Result<std::size_t> expected;
};

StopSet default_stops() { return StopSet(STOP_TAGS); }

// Results as text, so that a failure shows the offset or the message. An
// expected "Need more data" must come as the scan's need_more_data kind, not
// as a message that merely reads the same.
std::string show(const Result<std::size_t>& r) {
  // The expected side: a Result error whose text equals kNeedMoreData is shown as "need more
  // data".
  if (!r) return r.error() == kNeedMoreData ? "need more data" : "error " + r.error();
  return "offset " + std::to_string(*r);
}
std::string show(const std::expected<std::size_t, ScanError>& r) {
  // The actual side: only the need_more_data flag shows as "need more data". An error whose
  // message merely reads the same shows as "error ...", so the comparison fails.
  if (!r) return r.error().need_more_data ? "need more data" : "error " + r.error().message;
  return "offset " + std::to_string(*r);
}

// An SQ header of undefined length, to be closed by sequence_end.
std::string undefined_sq(std::uint16_t g, std::uint16_t e) { return long_header(g, e, "SQ", kUndefinedLength); }

std::vector<ScanCase> scan_cases() {
  const std::string head = part10(kExplicit, modality());
  const std::string small_pixels = pixel_header(4) + std::string(4, '\0');
  std::vector<ScanCase> cases;

  {
    // Pixel Data inside an undefined-length item of an undefined-length
    // sequence is at depth 1; the top-level one after it stops.
    std::string before = head + undefined_sq(0x0008, 0x1115) + item(kUndefinedLength) + small_pixels +
                         item_end() + sequence_end() + name("AFTER");
    // The expected offset is before.size(), the start of the second Pixel Data header, which is at
    // the top level.
    cases.push_back({"pixels in a sequence", before + small_pixels, before.size()});
  }
  {
    // Defined-length items and sequences are skipped whole.
    std::string inner = small_pixels;
    std::string seq = undefined_sq(0x0008, 0x1115) + item(static_cast<std::uint32_t>(inner.size())) + inner +
                      sequence_end();
    // The declared length 8 + inner.size() covers the item header and its content, so the nested
    // Pixel Data is skipped whole.
    std::string defined = long_header(0x0008, 0x1140, "SQ", static_cast<std::uint32_t>(8 + inner.size())) +
                          item(static_cast<std::uint32_t>(inner.size())) + inner;
    std::string before = head + seq + defined;
    cases.push_back({"defined-length items", before + small_pixels, before.size()});
  }
  {
    // An undefined-length value holds items (here fragments) that may not stop it.
    std::string before = head + long_header(0x0029, 0x1010, "OB", kUndefinedLength) + item(4) + "abcd" +
                         sequence_end();
    cases.push_back({"undefined-length value", before + small_pixels, before.size()});
  }
  {
    // A stray sequence delimiter at the top never makes the depth negative.
    std::string before = head + sequence_end();
    cases.push_back({"stray delimiter", before + small_pixels, before.size()});
  }
  // Pixel Data of undefined length (encapsulated) also stops at its header, at head.size().
  cases.push_back({"encapsulated pixel data stops", head + long_header(0x7FE0, 0x0010, "OB", kUndefinedLength) +
                                                        item(0) + sequence_end(),
                   head.size()});
  // (7FE0,0008) and (7FE0,0009) stop the scan just as (7FE0,0010) does.
  cases.push_back({"float pixel data", head + long_header(0x7FE0, 0x0008, "OF", 0), head.size()});
  cases.push_back({"double float pixel data", head + long_header(0x7FE0, 0x0009, "OD", 0), head.size()});
  {
    // The meta says explicit VR, the data set is implicit: read as implicit.
    std::string before = part10(kExplicit, implicit_le(0x0008, 0x0060, "MR") + implicit_le(0x0010, 0x0010, "DOE "));
    cases.push_back({"implicit data set under explicit meta", before + implicit_header(0x7FE0, 0x0010, 0),
                     before.size()});
  }
  {
    std::string before = part10(kImplicit, implicit_le(0x0008, 0x0060, "MR") +
                                               implicit_header(0x0008, 0x1115, kUndefinedLength) +
                                               item(kUndefinedLength) + implicit_header(0x7FE0, 0x0010, 0) +
                                               item_end() + sequence_end());
    cases.push_back({"implicit VR", before + implicit_header(0x7FE0, 0x0010, 0), before.size()});
  }
  {
    // Writes a 16-bit value high byte first, for the big endian data set.
    auto be16 = [](std::uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    std::string body = be16(0x0008) + be16(0x0060) + "CS" + be16(2) + "MR";
    std::string before = part10(kBigEndian, body);
    // The big endian stop header: tag, VR, two reserved bytes and a zero 32-bit length.
    cases.push_back({"explicit VR big endian",
                     before + be16(0x7FE0) + be16(0x0010) + "OW" + std::string(2, '\0') + std::string(4, '\0'),
                     before.size()});
  }
  {
    // With no preamble or DICM prefix, the data set starts at offset 0 and is still scanned, in
    // explicit and in implicit VR.
    std::string before = modality() + name("DOE");
    cases.push_back({"bare explicit VR", before + small_pixels, before.size()});
    std::string bare_implicit = implicit_le(0x0008, 0x0060, "MR") + implicit_le(0x0010, 0x0010, "DOE ");
    cases.push_back({"bare implicit VR", bare_implicit + implicit_header(0x7FE0, 0x0010, 4) + std::string(4, '\0'),
                     bare_implicit.size()});
  }

  // Running out of bytes before a decision.
  cases.push_back({"no stop tag", head + name("DOE"), fail("Need more data")});
  cases.push_back({"value past the end", head + long_header(0x0029, 0x1010, "OB", 1000) + "abc",
                   fail("Need more data")});
  cases.push_back({"long header cut after its VR", head + pixel_header(4).substr(0, 10), fail("Need more data")});
  // The inner Pixel Data is at depth 1 and does not stop the scan; with the item and sequence
  // never closed, the scan needs more data.
  cases.push_back({"unclosed sequence", head + undefined_sq(0x0008, 0x1115) + item(kUndefinedLength) + small_pixels,
                   fail("Need more data")});
  // A deflated data set gets "need more data" rather than an offset, even though Pixel Data
  // follows it.
  cases.push_back({"deflated data set", part10(kDeflated, "\x01\x02\x03\x04\x05\x06\x07\x08") + small_pixels,
                   fail("Need more data")});

  // Decided failures.
  cases.push_back({"garbage header", head + u16le(0x0010) + u16le(0x0010) + "??" + u16le(2) + "AB" + small_pixels,
                   fail(fmt::format("Failed to decode header: Invalid VR code 0x3F3F for (0010,0010) at offset {}",
                                    head.size()))});
  // An unrecognised transfer syntax UID is a decided failure that names the UID.
  cases.push_back({"unknown transfer syntax", part10("1.2.3.4", modality()) + small_pixels,
                   fail("Unsupported transfer syntax: 1.2.3.4")});
  // Empty input, input too short, a preamble with no DICM, and a PNG signature all give kNotDicom.
  cases.push_back({"empty", "", fail(kNotDicom)});
  cases.push_back({"short", "0123456789", fail(kNotDicom)});
  cases.push_back({"preamble without DICM", std::string(200, '\0'), fail(kNotDicom)});
  cases.push_back({"PNG", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(200, 'x'), fail(kNotDicom)});
  return cases;
}

TEST(ParseDicomUntilStopTags, Cases) {
  const StopSet stops = default_stops();
  for (const ScanCase& c : scan_cases()) {
    auto got = parse_dicom_until_stop_tags(c.buffer, stops);
    EXPECT_EQ(show(got), show(c.expected)) << c.what;
  }
}

TEST(ParseDicomUntilStopTags, EveryCutBeforeTheStopHeaderNeedsMoreData) {
  const std::string before = part10(kExplicit, modality() + undefined_sq(0x0008, 0x1115) + item(kUndefinedLength) +
                                                   name("IN") + item_end() + sequence_end() +
                                                   long_header(0x0029, 0x1010, "OB", 6) + "abcdef");
  const std::string data = before + pixel_header(4) + "wxyz";
  const StopSet stops = default_stops();
  // Cuts start at kMetaStart, past the preamble and prefix. A cut shorter than before.size() + 12,
  // which would leave the Pixel Data header incomplete, must need more data; any longer cut must
  // give before.size().
  for (std::size_t cut = kMetaStart; cut <= data.size(); ++cut) {
    auto got = parse_dicom_until_stop_tags(std::string_view(data).substr(0, cut), stops);
    const Result<std::size_t> expected =
        cut >= before.size() + 12 ? Result<std::size_t>(before.size()) : fail("Need more data");
    EXPECT_EQ(show(got), show(expected)) << "cut at " << cut;
  }
}

TEST(ParseDicomUntilStopTags, AStopFoundInTheFirstBytesOfAFileIsWhereTheWholeFileHasIt) {
  // What lets a peek at a Part 10 file's first bytes end the read.
  const StopSet stops = default_stops();
  for (const ScanCase& c : scan_cases()) {
    const std::string_view data = c.buffer;
    // Only Part 10 buffers qualify: at least kMetaStart bytes, with DICM right after the preamble.
    if (data.size() < kMetaStart || data.substr(kPreambleSize, 4) != "DICM") continue;
    const std::string whole = show(parse_dicom_until_stop_tags(data, stops));
    // Checks every prefix from 0 bytes up. A prefix that returns an offset must return the same
    // one as the whole buffer; any other outcome is not checked.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
      auto got = parse_dicom_until_stop_tags(data.substr(0, cut), stops);
      if (got) {
        EXPECT_EQ(show(got), whole) << c.what << ", cut at " << cut;
      }
    }
  }
}

TEST(ParseDicomUntilStopTags, StopSetIsExactlyTheGivenTags) {
  const std::string head = part10(kExplicit, modality());
  const std::string data = head + sop_uid() + pixel_header(0);
  // The duplicated SOP tag collapses, as the size check below shows. The set holds only the tags
  // given, not the defaults.
  const std::vector<Tag> sop = {Tag{0x0008, 0x0018}, Tag{0x0008, 0x0018}};
  EXPECT_EQ(show(parse_dicom_until_stop_tags(data, StopSet(sop))), "offset " + std::to_string(head.size()));
  // Without the defaults, Pixel Data is skipped like any value.
  const std::vector<Tag> other = {Tag{0x0010, 0x0010}};
  // pixel_header(0) declares a zero-length value and the buffer then ends, so the scan needs more
  // data.
  EXPECT_EQ(show(parse_dicom_until_stop_tags(data, StopSet(other))), "need more data");
  EXPECT_EQ(StopSet(sop).tags().size(), 1u);
}

}  // namespace
}  // namespace kiv::dicom
