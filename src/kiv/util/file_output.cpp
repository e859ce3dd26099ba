/*
 * Creates a file at a path that must not exist yet and writes the given pieces to it in order with
 * gathered writes, retrying interrupted calls and resuming after partial writes. If writing or
 * closing fails, the file is deleted and the system's error text is returned.
 */
#include "kiv/util/file_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kiv::util {
namespace {

Result<void> write_all(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    // At most IOV_MAX entries go per call; the rest go in later rounds.
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, iov.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // A short write: skip what went, go on from the middle of a piece.
    auto left = static_cast<std::size_t>(written);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    // With pieces of 10 and 20 bytes and 15 written, the first piece is passed with 5 left over,
    // so the second resumes 5 bytes in with 15 to go.
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

}  // namespace

Result<void> write_new_file(const std::string& path, unsigned mode, std::span<const std::string_view> pieces) {
  int fd;
  // O_EXCL makes an existing path an error instead of truncating it.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(std::strerror(errno));
  Result<void> done = write_all(fd, pieces);
  if (::close(fd) != 0 && done && errno != EINTR) done = fail(std::strerror(errno));
  // This is never reached after a failed open, so a file that was already there is never removed.
  if (!done) ::unlink(path.c_str());
  return done;
}

}  // namespace kiv::util
