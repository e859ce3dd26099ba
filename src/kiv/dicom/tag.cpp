#include "kiv/dicom/tag.hpp"


namespace kiv::dicom {

// Written by hand: every row of a header walk carries one.
std::string to_string(Tag tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "(0000,0000)";
  for (int i = 0; i < 4; ++i) {
    out[4 - i] = kHex[(tag.group >> (4 * i)) & 0xF];
    out[9 - i] = kHex[(tag.element >> (4 * i)) & 0xF];
  }
  return out;
}

}  // namespace kiv::dicom
