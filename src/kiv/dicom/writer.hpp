// The Part 10 writer: 128 zero bytes, "DICM", the meta group with a correct
// group length, then the data set in the transfer syntax the meta names.
// Elements go out in tag order; values that were read and not changed are
// written byte for byte as read, except that
//   - odd-length values get one byte of padding (space for text, NUL for UI
//     and binary values),
//   - binary values are swapped when the data set's byte order is not the
//     output's,
//   - group lengths are recomputed, sequences and items take undefined
//     lengths, and a value too long for its VR's 16-bit length goes out as UN,
//   - group 0002 elements of the data set are left to the meta group.
//
//   auto file = dicom::from_reader_flexible(input);
//   auto out = dicom::write_part10(file->meta, file->dataset);   // Result<std::string>
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/transfer_syntax.hpp"
#include "kiv/util/result.hpp"

namespace kiv::dicom {

// Written when the meta table names no implementation of its own.
inline constexpr std::string_view kImplementationClassUID = "1.2.3.4.5.6.7.8.9.10";
inline constexpr std::string_view kImplementationVersionName = "KIV_FILE_RS";

// The meta group (0002,0000)..(0002,0013), group length first; the SOP
// class and instance are written even when empty.
std::string write_meta_group(const FileMeta& meta);

// The data set alone, encoded in `ts` (deflated for a deflated syntax).
Result<std::string> write_dataset(const DataSet& dataset, const TransferSyntax& ts);

// A whole Part 10 file; fails on a transfer syntax the registry does not know.
Result<std::string> write_part10(const FileMeta& meta, const DataSet& dataset);

// A Part 10 file as pieces in order, for a file written with writev: the
// bytes the writer encodes itself, and values of at least kBorrowAt bytes
// (pixel data) borrowed from the data set as they are, so that they are
// copied once, by the kernel, into the file. Valid while the writer, the
// data set and what it borrows live.
struct Part10Pieces {
  static constexpr std::size_t kBorrowAt = 64 * 1024;
  struct Piece {
    std::size_t at;        // offset in the file
    std::size_t size;
    const char* borrowed;  // nullptr: the bytes are made[offset, offset + size)
    std::size_t offset;
  };
  std::string made;
  std::vector<Piece> pieces;

  std::size_t size() const { return pieces.empty() ? 0 : pieces.back().at + pieces.back().size; }
  std::string_view bytes_of(const Piece& piece) const {
    return piece.borrowed ? std::string_view(piece.borrowed, piece.size) : std::string_view(made).substr(piece.offset, piece.size);
  }
  // The whole file in one buffer.
  std::string joined() const;
};

// A Part 10 file measured first and written afterwards, for callers that
// own the memory it goes into (a Python bytes object): the values are then
// copied once, straight to their place.
//
//   auto writer = KIV_TRY(dicom::Part10Writer::prepare(meta, dataset));
//   char* out = allocate(writer.size());
//   writer.write(out);
//
// The meta and the data set (and what they borrow) must not change in between.
class Part10Writer {
 public:
  static Result<Part10Writer> prepare(const FileMeta& meta, const DataSet& dataset);
  std::size_t size() const { return size_; }
  // Writes exactly size() bytes.
  void write(char* out) const;
  // The same bytes as write() gives, as pieces (into an empty `out`).
  void gather(Part10Pieces& out) const;

 private:
  Part10Writer(const FileMeta& meta, const DataSet& dataset, const TransferSyntax& ts)
      : meta_(meta), dataset_(dataset), ts_(ts) {}
  const FileMeta& meta_;
  const DataSet& dataset_;
  const TransferSyntax& ts_;
  std::size_t head_size_ = 0;                 // preamble, "DICM" and the meta group
  std::size_t size_ = 0;
  std::optional<std::string> deflated_;       // a deflated data set, compressed once
};

}  // namespace kiv::dicom
