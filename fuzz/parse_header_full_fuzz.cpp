// The full walk: every row of every level.
#include "fuzz_common.hpp"
#include "kiv/header/parse_header_full.hpp"

// Only a successful parse is walked and a failure is dropped; each row's four text fields are read
// so that a dangling view trips the sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  if (auto rows = header::parse_header_full(fuzz::as_text(data, size))) {
    for (const header::DicomHeaderRow& row : *rows) {
      fuzz::touch(row.path);
      fuzz::touch(row.keyword);
      fuzz::touch(row.tag);
      fuzz::touch(row.value);
    }
  }
  return 0;
}
