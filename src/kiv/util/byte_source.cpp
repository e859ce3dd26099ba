/*
 * ReadOnlyFile wraps a POSIX file descriptor as a ByteSource. open retries an interrupted open as
 * on_interrupt allows, refuses directories, and records whether the file is regular. read follows
 * the same interrupt rule. peek and map work only on regular files and never move the descriptor's
 * position, so a caller may peek or map before reading from the start.
 */
#include "kiv/util/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::util {
namespace {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::expected<ReadOnlyFile, OpenError> ReadOnlyFile::open(const std::string& path, InterruptCheck on_interrupt) {
  // c_str would cut the path at the NUL, so such a path is refused with code 0 before any system
  // call.
  if (path.find('\0') != std::string::npos) return std::unexpected(OpenError{0, "path contains a NUL byte"});
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) break;
    const int code = errno;
    // EINTR is retried when no check is given or when the check says to carry on. Any other error,
    // or a refused retry, is returned with its code.
    if (code == EINTR && (!on_interrupt || on_interrupt())) continue;
    return std::unexpected(OpenError{code, os_error(code)});
  }
  struct stat st{};
  // A failed fstat is not an error. The file is then treated as not regular, so peek and map
  // decline.
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(OpenError{EISDIR, os_error(EISDIR)});
  }
  return ReadOnlyFile(fd, known && S_ISREG(st.st_mode), std::move(on_interrupt));
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ReadOnlyFile::read(char* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int code = errno;
    if (code != EINTR || !carry_on()) return fail(os_error(code));
  }
}

Result<void> ReadOnlyFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(os_error(errno));
  return {};
}

Result<std::uint64_t> ReadOnlyFile::size() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return fail(os_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::size_t> ReadOnlyFile::peek(char* buffer, std::size_t n) {
  if (!regular_) return std::nullopt;
  std::size_t filled = 0;
  while (filled < n) {
    // pread at offset `filled` leaves the file position alone. Short reads continue until `n`
    // bytes are copied or the end of the file is reached.
    const ssize_t got = ::pread(fd_, buffer + filled, n - filled, static_cast<off_t>(filled));
    if (got == 0) break;
    // A failure is left to the reads that follow, which report it.
    if (got < 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::optional<LentBytes> ReadOnlyFile::map(std::uint64_t n) {
  if (!regular_) return std::nullopt;
  if (n <= kCopyLimit) {
    auto copy = std::make_shared<std::string>();
    // The buffer is sized without zeroing, because peek overwrites it. It is then cut to the count
    // that peek actually got.
    copy->resize_and_overwrite(static_cast<std::size_t>(n), [](char*, std::size_t size) { return size; });
    const auto got = peek(copy->data(), copy->size());
    if (!got) return std::nullopt;
    copy->resize(*got);
    const std::string_view bytes = *copy;
    return LentBytes(bytes, std::move(copy));
  }
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  // A file that shrank since its size was asked is mapped as it is now: the
  // bytes a read would have got, and no page past the end to fault on.
  const std::uint64_t length = std::min(n, static_cast<std::uint64_t>(st.st_size));
  // mmap cannot map zero bytes, so an empty file yields an empty view with no owner.
  if (length == 0) return LentBytes({}, nullptr);
  // Guards the size_t cast where size_t is narrower than 64 bits.
  if (length > SIZE_MAX) return std::nullopt;
  const auto bytes = static_cast<std::size_t>(length);
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (at == MAP_FAILED) return std::nullopt;
  // The deleter keeps the mapped length, so the last LentBytes copy to go unmaps exactly what was
  // mapped.
  std::shared_ptr<const void> owner(at, [bytes](const void* p) { ::munmap(const_cast<void*>(p), bytes); });
  return LentBytes(std::string_view(static_cast<const char*>(at), bytes), std::move(owner));
}

}  // namespace kiv::util
