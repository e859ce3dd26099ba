/*
 * Guesses whether bytes begin a bare data set with no preamble. Known file signatures and NIfTI
 * header sizes are rejected first. Two element headers are then read as little endian, with the
 * encoding guessed for each header, and both must have plausible groups with the second tag larger
 * than the first.
 */
#include "kiv/dicom/raw_probe.hpp"

#include <array>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/element_header.hpp"
#include "kiv/dicom/vr.hpp"

namespace kiv::dicom {
namespace {

// Starts of common non-DICOM files, which a bare data set probe could
// otherwise mistake for two ordered tags.
constexpr std::string_view kSignatures[] = {
    std::string_view("\x1F\x8B", 2),                          // gzip
    std::string_view("\x89PNG\r\n\x1A\n", 8),                 // PNG
    std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4),
    std::string_view("PK\x07\x08", 4),                        // ZIP
    std::string_view("\xFF\xD8\xFF", 3),                      // JPEG
    std::string_view("%PDF", 4),                              // PDF
    std::string_view("BM", 2),                                // BMP
    std::string_view("GIF87a", 6), std::string_view("GIF89a", 6),
    std::string_view("II*\x00", 4), std::string_view("MM\x00*", 4),  // TIFF
    std::string_view("\x7F" "ELF", 4),                        // ELF
    std::string_view("MZ", 2),                                // Windows executable
    std::string_view("\xCA\xFE\xBA\xBE", 4),
    std::string_view("\xCE\xFA\xED\xFE", 4), std::string_view("\xCF\xFA\xED\xFE", 4),  // Mach-O
    std::string_view("OggS", 4),
    std::string_view("fLaC", 4),
    std::string_view("ID3", 3),                               // MP3
    std::string_view("RIFF", 4),
    std::string_view("\x1A\x45\xDF\xA3", 4),                  // Matroska
    std::string_view("7z\xBC\xAF\x27\x1C", 6),
    std::string_view("Rar!\x1A\x07", 6),
    std::string_view("BZh", 3),                               // bzip2
    std::string_view("\xFD" "7zXZ\x00", 6),                   // xz
};

// NIfTI-1 and NIfTI-2 header sizes, in either byte order.
constexpr std::array<std::uint32_t, 4> kNiftiWords = {348, 540, 0x1C020000, 0x5C010000};

// Group 0000, and groups from FFF0 up (which include the item and delimiter group FFFE), are not
// taken as a data set's elements.
bool plausible_group(std::uint16_t group) { return group != 0x0000 && group < 0xFFF0; }

}  // namespace

std::optional<RawTag> parse_raw_dicom_tag(std::string_view bytes, std::size_t offset) {
  // Checked in this order so the subtraction cannot wrap when `offset` is past the end.
  if (offset > bytes.size() || bytes.size() - offset < 8) return std::nullopt;
  RawTag t;
  t.group = read_u16(bytes, offset, false);
  t.element = read_u16(bytes, offset + 2, false);
  const auto vr = vr_from_chars(bytes[offset + 4], bytes[offset + 5]);
  const std::size_t remaining = bytes.size() - offset;
  // A long-length explicit VR has a 12-byte header with a 32-bit length: "OB", two zero bytes and
  // length 10 give next = offset + 22. An undefined length points `next` at the value's start.
  if (vr && has_long_length(*vr) && remaining >= 12 && bytes[offset + 6] == 0 &&
      bytes[offset + 7] == 0) {
    const std::uint32_t length = read_u32(bytes, offset + 8, false);
    t.next = offset + 12 + (length == kUndefinedLength ? 0 : std::size_t{length});
  } else if (vr && !has_long_length(*vr)) {
    t.next = offset + 8 + read_u16(bytes, offset + 6, false);
  } else {
    const std::uint32_t length = read_u32(bytes, offset + 4, false);
    t.next = offset + 8 + (length == kUndefinedLength ? 0 : std::size_t{length});
  }
  return t;
}

bool validate_raw_dicom_start(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  for (auto sig : kSignatures)
    if (bytes.starts_with(sig)) return false;
  const std::uint32_t first_word = read_u32(bytes, 0, false);
  for (auto w : kNiftiWords)
    if (first_word == w) return false;

  auto first = parse_raw_dicom_tag(bytes, 0);
  if (!first || !plausible_group(first->group)) return false;
  if (first->next > bytes.size() || bytes.size() - first->next < 8) return false;
  auto second = parse_raw_dicom_tag(bytes, first->next);
  if (!second || !plausible_group(second->group)) return false;
  // The group goes in the high half, so (0008,0005) then (0008,0016) compare 0x00080005 <
  // 0x00080016 and pass; equal tags fail.
  const auto key = [](const RawTag& t) { return std::uint32_t{t.group} << 16 | t.element; };
  return key(*first) < key(*second);
}

}  // namespace kiv::dicom
