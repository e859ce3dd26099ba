// The tolerant reader on any bytes, then the strict one; whatever was read is
// walked, written back, and the written file must read strictly.
#include "fuzz_common.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/dicom/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view bytes = fuzz::as_text(data, size);
  if (auto file = dicom::from_reader_flexible(bytes)) {
    fuzz::walk(file->dataset);
    if (auto out = dicom::write_part10(file->meta, file->dataset)) {
      auto again = dicom::read_part10_strict(*out);
      fuzz::check(again.has_value());
      fuzz::walk(again->dataset);
    }
  }
  if (auto strict = dicom::read_part10_strict(bytes)) fuzz::walk(strict->dataset);
  return 0;
}
