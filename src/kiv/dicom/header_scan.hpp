// Header-only reading: the leading bytes of a DICOM file, up to (not
// including) the first top-level element whose tag is in a stop set, by
// default the pixel data. Imaging files are mostly pixels and most callers
// only want the header, so the file is read in growing chunks and never
// beyond a size limit.
//
//   auto file = util::ReadOnlyFile::open(path);
//   auto header = dicom::read_until_pixels(*file, {}, std::nullopt);  // Result<std::string>
//   auto lent = dicom::read_until_pixels_lent(*file, {}, std::nullopt);  // lent->bytes() until it goes
//
// The bytes come back unchanged (preamble and meta group included), so every
// byte-taking operation reads them; the cut-off data set is read tolerantly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/tag.hpp"
#include "kiv/util/byte_source.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// Always part of the stop set: Float Pixel Data, Double Float Pixel Data,
// Pixel Data, and (0067,1018).
inline constexpr std::array<Tag, 4> STOP_TAGS = {
    Tag{0x7FE0, 0x0008}, Tag{0x7FE0, 0x0009}, Tag{0x7FE0, 0x0010}, Tag{0x0067, 0x1018}};

inline constexpr std::uint64_t kDefaultMaxSize = 50'000'000;
inline constexpr std::uint64_t kInitialReadSize = 5'000'000;
// Looked at before the first read: enough for most headers.
inline constexpr std::size_t kPeekSize = 16 * 1024;

// The scan's answer when the buffer ended before it could decide.
inline constexpr std::string_view kNeedMoreData = "Need more data";

// Why a scan gave no offset: the buffer ended before it could decide
// (`need_more_data`, message kNeedMoreData), which a caller reading a file
// answers by reading more, or the bytes are not a data set it can walk.
struct ScanError {
  ScanError(std::string text) : message(std::move(text)) {}
  static ScanError need_more() {
    ScanError e{std::string(kNeedMoreData)};
    e.need_more_data = true;
    return e;
  }

  bool need_more_data = false;
  std::string message;
};

// A small set of tags, sorted without duplicates.
class StopSet {
 public:
  StopSet() = default;
  explicit StopSet(std::span<const Tag> tags);
  bool contains(Tag tag) const;
  std::span<const Tag> tags() const { return tags_; }

 private:
  std::vector<Tag> tags_;
};

// Offset of the header of the first top-level element of `buffer` whose tag
// is in `stop_set`; elements inside sequences and undefined-length values
// never stop the scan. Fails with ScanError::need_more() when the buffer ends
// first. Only element headers are decoded; values are skipped by their length.
std::expected<std::size_t, ScanError> parse_dicom_until_stop_tags(std::string_view buffer,
                                                                  const StopSet& stop_set);

// A header as read_until_pixels found it: in a buffer of its own, or lent by
// the mapping of the file it was scanned in, which lives as long as this
// object. A caller that keeps the bytes elsewhere then copies them once.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::string owned) : owned_(std::move(owned)) {}
  HeaderBytes(util::LentBytes lent, std::size_t size) : lent_(std::move(lent)), size_(size) {}
  std::string_view bytes() const { return lent_ ? lent_->bytes().substr(0, size_) : std::string_view(owned_); }
  // The bytes in a string of their own (a copy only when lent).
  Result<std::string> take() &&;

 private:
  std::string owned_;
  std::optional<util::LentBytes> lent_;
  std::size_t size_ = 0;
};

// What read_until_pixels returns, possibly lent.
Result<HeaderBytes> read_until_pixels_lent(util::ByteSource& file, std::span<const Tag> stop_tags,
                                           std::optional<std::uint64_t> max_size);

// The leading bytes of `file` up to the first top-level element whose tag is
// in `stop_tags` or STOP_TAGS. Reads min(length, max, 5 000 000) bytes first
// and doubles the read while the scan needs more, never beyond `max_size`
// (kDefaultMaxSize when absent). A file that ends before any stop tag
// without exceeding the limit comes back whole.
Result<std::string> read_until_pixels(util::ByteSource& file, std::span<const Tag> stop_tags,
                                      std::optional<std::uint64_t> max_size);

}  // namespace kiv::dicom
