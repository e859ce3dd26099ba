/*
 * Looks up transfer syntaxes in a generated table that compile-time checks prove sorted by UID
 * with no duplicates, which lets lookup binary search it. The two little endian syntaxes are
 * located at compile time too, so their accessors index the table without a check.
 */
#include "kiv/dicom/transfer_syntax.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kiv::dicom {
namespace {

#include "kiv/dicom/generated/transfer_syntaxes.inc"

constexpr bool table_is_ordered() {
  for (std::size_t i = 1; i < std::size(kTransferSyntaxes); ++i)
    if (kTransferSyntaxes[i - 1].uid >= kTransferSyntaxes[i].uid) return false;
  return true;
}
static_assert(table_is_ordered());

// Linear search, usable in constant expressions; it returns the table size when the UID is absent,
// which the asserts below reject.
constexpr std::size_t index_of(std::string_view uid) {
  std::size_t i = 0;
  while (i < std::size(kTransferSyntaxes) && kTransferSyntaxes[i].uid != uid) ++i;
  return i;
}

constexpr std::size_t kImplicitLittle = index_of(uids::ImplicitVRLittleEndian);
constexpr std::size_t kExplicitLittle = index_of(uids::ExplicitVRLittleEndian);
static_assert(kImplicitLittle < std::size(kTransferSyntaxes));
static_assert(kExplicitLittle < std::size(kTransferSyntaxes));

}  // namespace

const TransferSyntax* lookup_transfer_syntax(std::string_view uid) {
  const TransferSyntax* first = std::begin(kTransferSyntaxes);
  const TransferSyntax* last = std::end(kTransferSyntaxes);
  const TransferSyntax* it = std::lower_bound(
      first, last, uid, [](const TransferSyntax& ts, std::string_view u) { return ts.uid < u; });
  return it != last && it->uid == uid ? it : nullptr;
}

const TransferSyntax& implicit_vr_little_endian() {
  return kTransferSyntaxes[kImplicitLittle];
}

const TransferSyntax& explicit_vr_little_endian() {
  return kTransferSyntaxes[kExplicitLittle];
}

}  // namespace kiv::dicom
