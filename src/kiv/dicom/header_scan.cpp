#include "kiv/dicom/header_scan.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "kiv/dicom/element_header.hpp"
#include "kiv/dicom/raw_probe.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/dicom/transfer_syntax.hpp"

namespace kiv::dicom {
namespace {

constexpr std::string_view kNotDicom =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

bool is_part10(std::string_view buffer) {
  return buffer.size() >= kMetaStart && buffer.substr(kPreambleSize, 4) == "DICM";
}

struct ScanStart {
  std::size_t pos = 0;
  Encoding enc;
};

// Where the data set starts in `buffer` and how it is encoded.
std::expected<ScanStart, ScanError> scan_start(std::string_view buffer) {
  if (is_part10(buffer)) {
    Cursor cursor{buffer, 0};
    auto meta = parse_file_meta_and_get_ts_with_position(cursor);
    if (!meta) return fail(fmt::format("Failed to parse file meta information: {}", meta.error()));
    const TransferSyntax* ts = lookup_transfer_syntax(meta->transfer_syntax);
    if (!ts) return fail(fmt::format("Unsupported transfer syntax: {}", meta->transfer_syntax));
    // An offset inside a deflated stream cannot cut the file: ask for all of
    // it, which the byte readers then inflate themselves.
    if (ts->deflated) return std::unexpected(ScanError::need_more());
    return ScanStart{meta->position, encoding_at(buffer, meta->position, *ts)};
  }
  if (!validate_raw_dicom_start(buffer)) return fail(std::string(kNotDicom));
  // A bare data set: explicit VR when the first element carries a VR code.
  const bool explicit_vr = vr_from_chars(buffer[4], buffer[5]).has_value();
  return ScanStart{0, Encoding{explicit_vr, false}};
}

// Why the header at `p` (inside the buffer) did not decode, when it was not
// for want of bytes: its VR code is none.
std::string undecodable(std::string_view buffer, std::size_t p, Encoding enc) {
  const Tag tag(read_u16(buffer, p, enc.big_endian), read_u16(buffer, p + 2, enc.big_endian));
  return fmt::format("Invalid VR code 0x{:02X}{:02X} for {} at offset {}",
                     static_cast<unsigned char>(buffer[p + 4]), static_cast<unsigned char>(buffer[p + 5]),
                     to_string(tag), p);
}

// The header at `p` as far as the scan needs it: where its value ends. In
// implicit VR that takes no dictionary look-up of the VR.
std::optional<ElementHeader> scan_header(std::string_view buffer, std::size_t p, Encoding enc) {
  if (enc.explicit_vr) return decode_element_header(buffer, p, enc);
  auto item = decode_item_header(buffer, p, enc.big_endian);
  if (!item) return std::nullopt;
  return ElementHeader{item->tag, VR::UN, item->length, 8};
}

// Reads until `n` bytes are in or the source ends; the count read.
Result<std::size_t> read_fully(util::ByteSource& file, char* out, std::size_t n) {
  std::size_t filled = 0;
  while (filled < n) {
    auto got = file.read(out + filled, n - filled);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    filled += std::min(*got, n - filled);
  }
  return filled;
}

}  // namespace

Result<std::string> HeaderBytes::take() && {
  if (!lent_) return std::move(owned_);
  try {
    return std::string(bytes());
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to read file: {}", e.what()));
  }
}

StopSet::StopSet(std::span<const Tag> tags) : tags_(tags.begin(), tags.end()) {
  std::ranges::sort(tags_);
  tags_.erase(std::ranges::unique(tags_).begin(), tags_.end());
}

bool StopSet::contains(Tag tag) const { return std::ranges::binary_search(tags_, tag); }

std::expected<std::size_t, ScanError> parse_dicom_until_stop_tags(std::string_view buffer,
                                                                  const StopSet& stop_set) {
  const ScanStart start = KIV_TRY(scan_start(buffer));
  const Encoding enc = start.enc;
  std::size_t pos = start.pos;
  std::size_t depth = 0;  // open undefined-length sequences and values
  for (;;) {
    const std::size_t p = pos;
    auto h = scan_header(buffer, p, enc);
    if (!h) {
      // Either the header runs past the end (its VR code, if it needs one, is
      // a VR) or it is garbage inside the buffer.
      if (p >= buffer.size() || buffer.size() - p < 8 || vr_from_chars(buffer[p + 4], buffer[p + 5]))
        return std::unexpected(ScanError::need_more());
      return fail(fmt::format("Failed to decode header: {}", undecodable(buffer, p, enc)));
    }
    pos = p + h->size;
    if (is_item_tag(h->tag)) {
      // Defined-length items are skipped whole; undefined-length ones are
      // entered and their elements scanned like any other.
      if (h->tag == tags::Item && h->length != kUndefinedLength) pos += h->length;
      else if (h->tag == tags::SequenceDelimitationItem && depth > 0) --depth;
      continue;
    }
    if (depth == 0 && stop_set.contains(h->tag)) return p;
    if (h->length == kUndefinedLength) {
      ++depth;
      continue;
    }
    // May move past the end; the next decode then asks for more data.
    pos += h->length;
  }
}

Result<std::string> read_until_pixels(util::ByteSource& file, std::span<const Tag> stop_tags,
                                      std::optional<std::uint64_t> max_size) {
  auto header = KIV_TRY(read_until_pixels_lent(file, stop_tags, max_size));
  return std::move(header).take();
}

Result<HeaderBytes> read_until_pixels_lent(util::ByteSource& file, std::span<const Tag> stop_tags,
                                           std::optional<std::uint64_t> max_size) {
  auto length = file.size();
  if (!length) return fail(fmt::format("Failed to get file metadata: {}", length.error()));
  const std::uint64_t max = max_size.value_or(kDefaultMaxSize);
  std::uint64_t size = std::min({*length, max, kInitialReadSize});

  std::vector<Tag> all(stop_tags.begin(), stop_tags.end());
  all.insert(all.end(), STOP_TAGS.begin(), STOP_TAGS.end());
  const StopSet stop_set(all);

  // Most headers end within a file's first pages, which one small copy gets
  // more cheaply than a mapping. Where a scan of those bytes finds a stop, a
  // scan of the whole attempt finds the same one: every step up to it was
  // taken on bytes inside them, and so was the reading of the meta group,
  // which a Part 10 file puts first (a bare data set is left to the attempts).
  if (size > 0) {
    std::string head;
    head.resize_and_overwrite(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPeekSize)),
                              [](char*, std::size_t n) { return n; });
    if (auto n = file.peek(head.data(), head.size())) {
      head.resize(*n);
      if (is_part10(head)) {
        if (auto found = parse_dicom_until_stop_tags(head, stop_set)) {
          head.resize(*found);
          return HeaderBytes(std::move(head));
        }
      }
    }
  }

  for (;;) {
    if (auto at_start = file.seek(0); !at_start)
      return fail(fmt::format("Failed to seek to start: {}", at_start.error()));
    // A mapped file costs only the pages the scan touches; anything else is
    // read into a buffer sized by what we choose to read, never by a length
    // the file declares. The previous attempt's bytes are gone before this
    // one's are made.
    std::optional<util::LentBytes> lent = file.map(size);
    std::string buffer;
    std::string_view bytes;
    if (lent) {
      bytes = lent->bytes();
    } else {
      try {
        buffer.resize_and_overwrite(static_cast<std::size_t>(size), [](char*, std::size_t n) { return n; });
      } catch (const std::exception& e) {
        return fail(fmt::format("Failed to read file: {}", e.what()));
      }
      auto n = read_fully(file, buffer.data(), buffer.size());
      if (!n) return fail(fmt::format("Failed to read file: {}", n.error()));
      buffer.resize(*n);
      bytes = buffer;
    }

    auto found = parse_dicom_until_stop_tags(bytes, stop_set);
    if (found) {
      if (lent) return HeaderBytes(std::move(*lent), *found);
      buffer.resize(*found);
      return HeaderBytes(std::move(buffer));
    }
    if (!found.error().need_more_data) return fail(std::move(found).error().message);
    if (size >= max)
      return fail(fmt::format("Could not find stop tags within max_size limit of {} bytes. Consider "
                              "increasing max_size or checking if this is a valid DICOM file.",
                              max));
    // The whole file is in and it holds no stop tag: it is all header.
    if (size >= *length) {
      if (lent) return HeaderBytes(std::move(*lent), bytes.size());
      return HeaderBytes(std::move(buffer));
    }
    size = std::min({*length, 2 * size, max});
  }
}

}  // namespace kiv::dicom
