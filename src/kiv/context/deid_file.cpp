/*
 * Runs one file through read, de-identification, renaming and writing. read_whole loads the source
 * into a thread-local buffer that is reused across calls on the same thread. deid_dcm_emit hands
 * the de-identified output as pieces to the emit lambda, which names the file from those pieces
 * and writes them to the target. A step that fails inside emit is recorded in `error`, and that
 * record outranks the engine's own failure.
 */
#include "kiv/context/deid_file.hpp"

#include <string_view>
#include <vector>

#include "kiv/deid/filename.hpp"
#include "kiv/util/byte_source.hpp"
#include "kiv/util/file_output.hpp"

namespace kiv::context {
namespace {

using Step = DeidFileError::Step;

std::unexpected<DeidFileError> failed(Step step, std::string message) {
  return std::unexpected(DeidFileError{step, std::move(message)});
}

// The whole file into `buffer`, which keeps its memory from file to file.
Result<std::string_view> read_whole(const std::string& path, std::string& buffer) {
  auto file = util::ReadOnlyFile::open(path);
  if (!file) return fail(file.error().message);
  const std::uint64_t expected = KIV_TRY(file->size());
  std::size_t size = 0;
  buffer.resize(static_cast<std::size_t>(expected) + 1);  // + 1: a file that grew is read to its end
  while (true) {
    // Doubling when the buffer is full lets a file that grew after size() be read to its end,
    // because the loop stops only when read returns zero.
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const std::size_t got = KIV_TRY(file->read(buffer.data() + size, buffer.size() - size));
    if (got == 0) break;
    size += got;
  }
  // The view points into the thread-local buffer, so it stays valid only until the next read_whole
  // on the same thread.
  return std::string_view(buffer.data(), size);
}

}  // namespace

std::expected<std::optional<std::string>, DeidFileError> deid_file(const Context& context, const DeidFileJob& job,
                                                                   deid::DeidReport* rows) {
  if (!context.profile) return failed(Step::Deid, std::string(kNoProfile));
  thread_local std::string buffer;
  auto bytes = read_whole(job.source, buffer);
  if (!bytes) return failed(Step::Read, bytes.error());

  std::optional<DeidFileError> error;
  std::optional<std::string> name;
  const deid::DicomSectionV1* section = context.profile->dicom();
  const auto emit = [&](std::span<const std::string_view> pieces) -> Result<void> {
    // The new name reads the de-identified file: a name can only carry
    // values that the profile let through.
    if (section && section->filenames && !section->filenames->empty()) {
      std::string whole;
      for (std::string_view piece : pieces) whole.append(piece);
      auto renamed = deid::rename_file(*section, job.name, whole);
      if (!renamed) {
        error = DeidFileError{Step::Rename, renamed.error()};
        return fail(renamed.error());
      }
      name = std::move(*renamed);
    }
    if (auto written = util::write_new_file(job.target, job.mode, pieces); !written) {
      error = DeidFileError{Step::Write, written.error()};
      return written;
    }
    return {};
  };
  auto done = context.profile->deid_dcm_emit(*bytes, rows, emit, deid::ReportRows::Held);
  // This is checked first because a failure returned by emit also fails deid_dcm_emit, and the
  // recorded step (Rename or Write) is the more precise answer.
  if (error) return std::unexpected(*error);
  if (!done) return failed(Step::Deid, done.error());
  return name;
}

}  // namespace kiv::context
