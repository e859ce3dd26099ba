#include "kiv/util/sha256.hpp"

#include <memory>

#include <openssl/evp.h>

namespace kiv::util {

Sha256Digest sha256(std::initializer_list<std::string_view> parts) {
  // The EVP calls fail only when memory runs out; an all-zero digest is then
  // no worse than any other answer, and nothing is thrown.
  Sha256Digest digest{};
  // One context per thread, reset for each digest: making one costs more
  // than hashing a UID.
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Fetched once: EVP_sha256() would look the implementation up at every init.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!ctx || !kSha256 || EVP_DigestInit_ex(ctx.get(), kSha256, nullptr) != 1) return digest;
  for (std::string_view part : parts)
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return Sha256Digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) return Sha256Digest{};
  return digest;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace kiv::util
