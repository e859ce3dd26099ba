// A readable, seekable source of bytes: a file opened read-only, or anything
// a test wants to stand in for one (to count the reads it gets). A regular
// file can also be looked at without reading it in order: a peek copies its
// first bytes, and a mapping lends them without copying.
//
//   if (auto n = file.peek(head, 4096)) scan({head, *n});  // a few pages, position untouched
//   if (auto lent = file.map(size)) scan(lent->bytes());   // only touched pages are read
//   else read(file, buffer, size);                         // a pipe, a device, no mapping
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::util {

// Bytes lent by a source, valid while this object lives (a mapping is
// undone when the last copy goes).
class LentBytes {
 public:
  LentBytes(std::string_view bytes, std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  std::shared_ptr<const void> owner_;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buffer`; 0 at the end of the source.
  virtual Result<std::size_t> read(char* buffer, std::size_t n) = 0;
  virtual Result<void> seek(std::uint64_t offset) = 0;
  virtual Result<std::uint64_t> size() = 0;
  // The first `n` bytes (fewer if the source is shorter) without reading
  // them, or nothing when the source cannot lend them: the caller reads.
  virtual std::optional<LentBytes> map(std::uint64_t /*n*/) { return std::nullopt; }
  // Copies up to `n` leading bytes into `buffer` without moving the position
  // and without effect on later reads; the count copied, or nothing when the
  // source cannot do that (a pipe would lose the bytes).
  virtual std::optional<std::size_t> peek(char* /*buffer*/, std::size_t /*n*/) { return std::nullopt; }
};

// Why a file could not be opened: the operating system's error number, so
// that callers can tell a missing file from a forbidden one, and its text.
// The number is 0 when the path itself cannot name a file.
struct OpenError {
  int code = 0;
  std::string message;
};

// Asked when a signal interrupts a blocking open or read: true to carry on,
// false to give up with the "Interrupted system call" error. Callers that
// must let a signal handler run (Python's Ctrl-C) run it here.
using InterruptCheck = std::function<bool()>;

// A file opened read-only; closed when the object goes. Opening and reading
// may block (a FIFO, a slow disk); without `on_interrupt` an interrupted call
// is simply retried.
class ReadOnlyFile final : public ByteSource {
 public:
  static std::expected<ReadOnlyFile, OpenError> open(const std::string& path, InterruptCheck on_interrupt = {});
  ReadOnlyFile(ReadOnlyFile&& other) noexcept
      : fd_(other.fd_), regular_(other.regular_), on_interrupt_(std::move(other.on_interrupt_)) {
    other.fd_ = -1;
  }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() override;

  Result<std::size_t> read(char* buffer, std::size_t n) override;
  Result<void> seek(std::uint64_t offset) override;
  Result<std::uint64_t> size() override;
  // A private read-only mapping of a regular file, cut to its length at the
  // moment of mapping; nothing for pipes, devices or a failed mmap. Pages are
  // read when touched. The file may be closed while the mapping lives. A
  // few pages are copied instead: cheaper than making and undoing a mapping.
  std::optional<LentBytes> map(std::uint64_t n) override;
  // A positional read of a regular file; nothing for anything else.
  std::optional<std::size_t> peek(char* buffer, std::size_t n) override;

  // Below this many bytes, a copy costs less than a mapping.
  static constexpr std::size_t kCopyLimit = 16 * 1024;

 private:
  ReadOnlyFile(int fd, bool regular, InterruptCheck on_interrupt)
      : fd_(fd), regular_(regular), on_interrupt_(std::move(on_interrupt)) {}
  bool carry_on() const { return !on_interrupt_ || on_interrupt_(); }

  int fd_ = -1;
  bool regular_ = false;  // pipes and devices can be neither mapped nor peeked at
  InterruptCheck on_interrupt_;
};

}  // namespace kiv::util
