// What every target does with what it got back: reads each value byte and
// decodes each element the way the header functions do, so that a view into
// freed or foreign memory trips AddressSanitizer here rather than in a caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv/dicom/charset.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/tag.hpp"
#include "kiv/header/element_value.hpp"
#include "kiv/util/byte_source.hpp"

namespace kiv::fuzz {

inline void touch(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  volatile unsigned sink = sum;
  (void)sink;
}

// A broken invariant: stop with a report, as a crash would.
inline void check(bool holds) {
  if (!holds) std::abort();
}

inline void walk(const dicom::DataSet& dataset, const dicom::CharacterSet& inherited) {
  const dicom::Element* declared = dataset.find(dicom::tags::SpecificCharacterSet);
  const dicom::CharacterSet charset =
      declared ? dicom::CharacterSet::from_value(declared->value.view()) : inherited;
  const auto& elements = dataset.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const dicom::Element& e = elements[i];
    // Readers hand back their elements in tag order.
    if (i > 0) check(elements[i - 1].tag < e.tag);
    touch(e.value.view());
    for (const dicom::Bytes& f : e.fragments) touch(f.view());
    for (const dicom::DataSet& item : e.items) walk(item, charset);
    if (!e.is_sequence() && !e.is_encapsulated()) touch(header::element_text(e, charset, dataset.big_endian));
  }
}

inline void walk(const dicom::DataSet& dataset) { walk(dataset, dicom::CharacterSet{}); }

// The input as a file, read in small pieces to exercise the readers' loops.
class MemorySource final : public util::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(char* out, std::size_t n) override {
    const std::size_t got = std::min({n, bytes_.size() - pos_, std::size_t{4096}});
    std::copy_n(bytes_.data() + pos_, got, out);
    pos_ += got;
    return got;
  }
  Result<void> seek(std::uint64_t offset) override {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return {};
  }
  Result<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kiv::fuzz
