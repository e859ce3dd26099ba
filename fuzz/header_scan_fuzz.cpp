// The header-only scan, on a buffer and through the chunked file reader: both
// must agree, the header must be a prefix of the input, and it must read.
#include "fuzz_common.hpp"
#include "kiv/dicom/header_scan.hpp"
#include "kiv/dicom/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view bytes = fuzz::as_text(data, size);
  const dicom::StopSet stops(dicom::STOP_TAGS);
  auto offset = dicom::parse_dicom_until_stop_tags(bytes, stops);
  if (offset) fuzz::check(*offset <= bytes.size());

  fuzz::MemorySource file(bytes);
  auto header = dicom::read_until_pixels(file, {}, std::nullopt);
  // An input that fits in the first read gets the scan's answer from the
  // file reader: a cut at the offset, everything when the scan wants more.
  if (size > dicom::kInitialReadSize) {
  } else if (offset) {
    fuzz::check(header.has_value() && *header == bytes.substr(0, *offset));
  } else if (offset.error().need_more_data) {
    fuzz::check(header.has_value() && *header == bytes);
  } else {
    fuzz::check(!header.has_value());
  }
  if (header) {
    if (auto file_object = dicom::from_reader_flexible(std::string_view(*header)))
      fuzz::walk(file_object->dataset);
  }

  // A limit below the size of the input ends the reading early.
  fuzz::MemorySource limited(bytes);
  auto cut = dicom::read_until_pixels(limited, {}, size / 2);
  if (cut) fuzz::check(cut->size() <= size / 2);
  return 0;
}
