// Files on disk: a regular file lends its bytes by mapping them, anything
// else is read, and header-only reading gives the same bytes either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dicom_bytes.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/util/byte_source.hpp"
#include "test_support.hpp"

namespace kiv::util {
namespace {

using namespace kiv::testing;

// Builds a pixel-data element in explicit-VR little-endian form: the tag (7FE0,0010), VR "OW", two
// zero reserved bytes, a four-byte length n, then n filler bytes. Header-only reading must stop at
// this element's first byte.
std::string pixels(std::uint32_t n) {
  return u16le(0x7FE0) + u16le(0x0010) + "OW" + std::string(2, '\0') + u32le(n) + std::string(n, 'p');
}

// A header that a peek sees whole, and one that needs a mapping, both
// followed by more pixels than a copy would take.
const std::string kHead = part10("1.2.840.10008.1.2.1", explicit_le(0x0010, 0x0010, "PN", "DOE^JANE"));
const std::string kLongHead =
    part10("1.2.840.10008.1.2.1", explicit_le(0x0029, 0x1010, "OB", std::string(40'000, 'h'), true));
const std::string kFile = kHead + pixels(64 * 1024);
const std::string kLongFile = kLongHead + pixels(64 * 1024);

// Moves the opened file out of its Result, so each test holds a ReadOnlyFile by value; a failed
// open is reported with the path.
ReadOnlyFile open_or_die(const std::string& path) {
  auto file = ReadOnlyFile::open(path);
  EXPECT_TRUE(file) << path;
  return std::move(*file);
}

// The sizes cover zero, one byte and 132 (the Part 10 preamble plus its four-byte prefix). They
// also cover both sides of kCopyLimit, exactly the file's length, and far past its end.
TEST(MappedFile, LendsAndPeeksAtTheLeadingBytesOfARegularFile) {
  TempDir dir;
  const std::string path = dir.path / "a.dcm";
  write_file(path, kFile);
  ReadOnlyFile file = open_or_die(path);
  // Copied below the limit, mapped above it.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{132}, ReadOnlyFile::kCopyLimit,
                        ReadOnlyFile::kCopyLimit + 1, kFile.size(), std::size_t{5'000'000}}) {
    auto lent = file.map(n);
    ASSERT_TRUE(lent) << n;
    // substr clips at the file's end, so a request for 5,000,000 bytes expects exactly the bytes
    // the file has, no padding.
    EXPECT_TRUE(lent->bytes() == std::string_view(kFile).substr(0, n)) << n;
    // The peek buffer is capped at 100,000 bytes, and peek must report the smaller of the buffer
    // and the file length as the count it filled.
    std::string head(std::min<std::size_t>(n, 100'000), '\0');
    EXPECT_EQ(file.peek(head.data(), head.size()), std::min(head.size(), kFile.size())) << n;
    // Only the overlap is compared; buffer bytes past the file's end stay zero and are not
    // checked.
    EXPECT_TRUE(std::string_view(head).substr(0, kFile.size()) == std::string_view(kFile).substr(0, head.size()));
  }
  // Neither moved the position.
  char first[4];
  // Reading four bytes after all the maps and peeks must still give the file's first four bytes.
  ASSERT_EQ(file.read(first, 4), 4u);
  EXPECT_EQ(std::string_view(first, 4), kFile.substr(0, 4));
}

// The file is cut after it is opened, both below and above kCopyLimit. Asking for the original
// length must then lend only what remains, not a size taken at open.
TEST(MappedFile, AFileThatShrankIsLentAsItIsNow) {
  TempDir dir;
  const std::string path = dir.path / "a.dcm";
  for (std::size_t shrink_to : {std::size_t{100}, ReadOnlyFile::kCopyLimit + 100}) {
    write_file(path, kFile);
    ReadOnlyFile file = open_or_die(path);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(shrink_to)), 0);
    auto lent = file.map(kFile.size());
    ASSERT_TRUE(lent);
    EXPECT_TRUE(lent->bytes() == kFile.substr(0, shrink_to)) << shrink_to;
  }
}

// Sixty-four bytes wait in the pipe, so the data is there to read. Even so, map and peek both
// decline for the pipe (reached through /proc/self/fd) and for the two devices.
TEST(MappedFile, PipesAndDevicesAreNotLent) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], kFile.data(), 64), 64);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  for (const std::string& path : {pipe_path, std::string("/dev/null"), std::string("/dev/zero")}) {
    ReadOnlyFile file = open_or_die(path);
    char head[64];
    EXPECT_FALSE(file.map(64)) << path;
    EXPECT_FALSE(file.peek(head, 64)) << path;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

// A real file whose size is asked before it is cut short, as when another
// process truncates it meanwhile; with `lend` false it is only read, as a
// pipe is.
class ShrinkingFile final : public ByteSource {
 public:
  // Reads and seeks go straight to the real file. size() records the length first and then
  // truncates, so the caller holds a length longer than the file now is.
  ShrinkingFile(const std::string& path, std::uint64_t shrink_to, bool lend)
      : file_(open_or_die(path)), path_(path), shrink_to_(shrink_to), lend_(lend) {}
  Result<std::size_t> read(char* buffer, std::size_t n) override { return file_.read(buffer, n); }
  Result<void> seek(std::uint64_t offset) override { return file_.seek(offset); }
  Result<std::uint64_t> size() override {
    auto length = file_.size();
    // A failed truncate is reported as an error, so the test cannot pass on an uncut file.
    if (::truncate(path_.c_str(), static_cast<off_t>(shrink_to_)) != 0) return fail("truncate broke");
    return length;
  }
  // With lend false both map and peek answer nullopt, as a pipe does, which drives the reader down
  // its plain read path.
  std::optional<LentBytes> map(std::uint64_t n) override { return lend_ ? file_.map(n) : std::nullopt; }
  std::optional<std::size_t> peek(char* buffer, std::size_t n) override {
    return lend_ ? file_.peek(buffer, n) : std::nullopt;
  }

 private:
  ReadOnlyFile file_;
  std::string path_;
  std::uint64_t shrink_to_;
  bool lend_;
};

// Each case runs once mapped and once read. Both must return the bytes up to the pixel element,
// or, when the cut falls before it, whatever header bytes are left, rather than an error.
TEST(MappedFile, HeaderOnlyReadingGivesTheSameBytesMappedOrRead) {
  struct Case {
    const char* what;
    const std::string& file;
    std::uint64_t shrink_to;  // the file's length once its size was asked
    std::string expected;
  };
  const Case kCases[] = {
      {"whole file", kFile, kFile.size(), kHead},
      {"cut inside the pixels", kFile, kFile.size() - 100, kHead},
      {"cut before the pixels: what is left", kFile, kHead.size() - 3, kHead.substr(0, kHead.size() - 3)},
      {"long header", kLongFile, kLongFile.size(), kLongHead},
      {"long header cut inside the pixels", kLongFile, kLongFile.size() - 100, kLongHead},
      {"long header cut short", kLongFile, kLongHead.size() - 3, kLongHead.substr(0, kLongHead.size() - 3)},
  };
  TempDir dir;
  const std::string path = dir.path / "a.dcm";
  for (const Case& c : kCases) {
    for (bool lend : {true, false}) {
      write_file(path, c.file);
      ShrinkingFile file(path, c.shrink_to, lend);
      auto header = dicom::read_until_pixels(file, {}, std::nullopt);
      ASSERT_TRUE(header) << c.what << " " << header.error();
      EXPECT_TRUE(*header == c.expected) << c.what << (lend ? " (mapped)" : " (read)");
    }
  }
}

// The pipe fails at the first seek back to the start. /dev/null yields no bytes, so the
// DICM-prefix and tag-structure check fails. Both error texts must match exactly.
TEST(MappedFile, HeaderOnlyReadingOfAPipeOrADevice) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], kFile.data(), 512), 512);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case kCases[] = {
      {"/proc/self/fd/" + std::to_string(ends[0]), "Failed to seek to start: Illegal seek (os error 29)"},
      {"/dev/null",
       "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)"},
  };
  for (const Case& c : kCases) {
    ReadOnlyFile file = open_or_die(c.path);
    auto header = dicom::read_until_pixels(file, {}, std::nullopt);
    ASSERT_FALSE(header) << c.path;
    EXPECT_EQ(header.error(), c.error) << c.path;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace kiv::util
