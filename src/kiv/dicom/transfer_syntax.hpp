// Transfer syntax registry: every transfer syntax of the standard, with how
// its data set is encoded. Generated tables, looked up by UID.
#pragma once

#include <string_view>

namespace kiv::dicom {

struct TransferSyntax {
  std::string_view uid;
  std::string_view name;
  bool explicit_vr;
  bool big_endian;
  bool deflated;       // data set compressed with raw deflate after the meta group
  bool encapsulated;   // pixel data held as fragments
};

namespace uids {
inline constexpr std::string_view ImplicitVRLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view ExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr std::string_view ExplicitVRBigEndian = "1.2.840.10008.1.2.2";
inline constexpr std::string_view DeflatedExplicitVRLittleEndian = "1.2.840.10008.1.2.1.99";
}  // namespace uids

// nullptr when the UID is not a transfer syntax of the registry.
const TransferSyntax* lookup_transfer_syntax(std::string_view uid);

const TransferSyntax& implicit_vr_little_endian();
const TransferSyntax& explicit_vr_little_endian();

}  // namespace kiv::dicom
