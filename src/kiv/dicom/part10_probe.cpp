/*
 * Decides whether a source is a Part 10 file by reading the 128-byte preamble, then up to 64 KiB
 * after it, and strictly parsing group 0002 behind "DICM". The source is rewound to offset 0
 * before the answer is returned.
 */
#include "kiv/dicom/part10_probe.hpp"

#include <string>

#include "kiv/dicom/reader.hpp"

namespace kiv::dicom {

Result<bool> is_dicom_part10(util::ByteSource& source) {
  char preamble[kPreambleSize];
  auto got = source.read(preamble, sizeof preamble);
  if (!got) return fail(got.error());
  bool part10 = false;
  // A source shorter than the preamble is answered false.
  if (*got == kPreambleSize) {
    // "DICM" and the meta group; 64 KiB is far more than any real meta group.
    std::string head(64 * 1024, '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
      auto n = source.read(head.data() + filled, head.size() - filled);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      filled += *n;
    }
    head.resize(filled);
    if (head.starts_with("DICM")) {
      Cursor cursor{head, 4};
      part10 = parse_file_meta_group_strict(cursor).has_value();
    }
  }
  if (auto rewound = source.seek(0); !rewound) return fail(rewound.error());
  return part10;
}

}  // namespace kiv::dicom
