// Salted SHA-256 of a value's text, and the UID hasher that keeps a UID's
// root, replaces its middle with digest digits and keeps the tail of its last
// fields, within 64 characters.
//
//   deid::hash("Doe^John", "hex", std::nullopt);        // 64 lower-case hex digits
//   deid::hash_uid("1.2.840.10008.5.1.4.1.1.2", {}, {}, {}, "salt");
//   // "1.2.840.10008.<six digest fields>.2": four fields kept, six made, one kept
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::deid {

// SHA-256 of the salt's bytes (when given) followed by the value's. Format
// "dec": each digest byte as an unpadded decimal number, concatenated;
// anything else: 64 lower-case hexadecimal digits.
std::string hash(std::string_view value, std::optional<std::string_view> format,
                 std::optional<std::string_view> salt);

// The first `prefix_fields` fields (default 4) or the registered numeric
// name in their place, six fields cut from the decimal digest (none starting
// with 0), and the last `suffix_fields` fields (default 1) cut to their last
// six characters; shortened from the right, before the last field, to at
// most 64 characters.
Result<std::string> hash_uid(std::string_view uid, std::optional<std::uint64_t> prefix_fields,
                             std::optional<std::uint64_t> suffix_fields,
                             std::optional<std::string_view> numeric_name,
                             std::optional<std::string_view> salt);

}  // namespace kiv::deid
