// SHA-256 of a sequence of byte strings fed one after the other, through
// OpenSSL's EVP interface.
//
//   auto digest = util::sha256({"salt", "Doe^John"});   // as sha256 of "saltDoe^John"
//   util::to_hex(digest);                               // 64 lower-case hex digits
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::initializer_list<std::string_view> parts);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(const Sha256Digest& digest);

}  // namespace kiv::util
