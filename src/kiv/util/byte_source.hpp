// A readable, seekable source of bytes: a file opened read-only, or anything
// a test wants to stand in for one (to count the reads it gets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/util/result.hpp"

namespace kiv::util {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buffer`; 0 at the end of the source.
  virtual Result<std::size_t> read(char* buffer, std::size_t n) = 0;
  virtual Result<void> seek(std::uint64_t offset) = 0;
  virtual Result<std::uint64_t> size() = 0;
};

// Why a file could not be opened: the operating system's error number, so
// that callers can tell a missing file from a forbidden one, and its text.
// The number is 0 when the path itself cannot name a file.
struct OpenError {
  int code = 0;
  std::string message;
};

// A file opened read-only; closed when the object goes.
class ReadOnlyFile final : public ByteSource {
 public:
  static std::expected<ReadOnlyFile, OpenError> open(const std::string& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() override;

  Result<std::size_t> read(char* buffer, std::size_t n) override;
  Result<void> seek(std::uint64_t offset) override;
  Result<std::uint64_t> size() override;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kiv::util
