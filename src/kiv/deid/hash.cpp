/*
 * Hashes a value's text, with an optional salt, into hex or unpadded decimal digits, and builds
 * replacement UIDs from that hash. hash_uid splits the UID on dots and keeps a root, or a
 * registered numeric name in its place. It then appends up to six fields cut from the decimal
 * digest of the whole UID, and keeps the tail of the UID's last fields. When the joined result
 * passes 64 characters, shorten trims fields from the right and leaves the last one whole.
 */
#include "kiv/deid/hash.hpp"

#include <vector>

#include <fmt/format.h>

#include "kiv/util/sha256.hpp"

namespace kiv::deid {
namespace {

constexpr std::uint64_t kDefaultPrefixFields = 4;
constexpr std::uint64_t kDefaultSuffixFields = 1;
constexpr std::size_t kDigestFields = 6;
constexpr std::size_t kDigestFieldLength = 6;
constexpr std::size_t kSuffixFieldLength = 6;
constexpr std::size_t kMaxUidLength = 64;

// Empty fields are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty field.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    fields.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return fields;
    start = dot + 1;
  }
}

std::size_t joined_length(const std::vector<std::string>& fields, const std::string& last) {
  std::size_t n = last.size();
  for (const std::string& f : fields) n += f.size() + 1;
  return n;
}

// Over 64 characters: the last field stays whole; the fields before it lose
// characters from the right, the field next to the last one first, a field
// of one character going altogether.
std::string shorten(std::vector<std::string> fields) {
  // Only the fields before the last are trimmed, and the loop stops when none remain, so a last
  // field that alone passes 64 characters comes back whole.
  std::string last = std::move(fields.back());
  fields.pop_back();
  std::size_t length = joined_length(fields, last);
  while (length > kMaxUidLength && !fields.empty()) {
    std::string& f = fields.back();
    // Example: at 66 characters with "123456" just before the last field, two passes leave "1234"
    // and 64 characters; an empty or one-character field goes together with its dot.
    if (f.size() >= 2) {
      f.pop_back();
      --length;
    } else {
      length -= f.size() + 1;
      fields.pop_back();
    }
  }
  std::string out;
  for (const std::string& f : fields) (out += f) += '.';
  return out + last;
}

}  // namespace

std::string hash(std::string_view value, std::optional<std::string_view> format,
                 std::optional<std::string_view> salt) {
  const util::Sha256Digest digest = util::sha256({salt.value_or(std::string_view()), value});
  // A missing format compares unequal to "dec", so it yields hex.
  if (format != "dec") return util::to_hex(digest);
  std::string out;
  out.reserve(3 * digest.size());
  for (std::uint8_t b : digest) {
    // No padding: byte 7 gives "7", 42 gives "42" and 205 gives "205", so the 32 digest bytes give
    // 32 to 96 digits.
    if (b >= 100) out += static_cast<char>('0' + b / 100);
    if (b >= 10) out += static_cast<char>('0' + b / 10 % 10);
    out += static_cast<char>('0' + b % 10);
  }
  return out;
}

Result<std::string> hash_uid(std::string_view uid, std::optional<std::uint64_t> prefix_fields,
                             std::optional<std::uint64_t> suffix_fields,
                             std::optional<std::string_view> numeric_name,
                             std::optional<std::string_view> salt) {
  const std::uint64_t prefix = prefix_fields.value_or(kDefaultPrefixFields);
  const std::uint64_t suffix = suffix_fields.value_or(kDefaultSuffixFields);
  const std::vector<std::string_view> fields = split_fields(uid);
  // The defaults need at least five fields. The prefix is checked first, so fields.size() - prefix
  // cannot wrap. With a numeric name, no length is checked here.
  if (!numeric_name && (prefix > fields.size() || suffix > fields.size() - prefix))
    return fail("UID is too short to be hashed");

  std::vector<std::string> out;
  if (prefix != 0) {
    if (numeric_name) {
      const std::vector<std::string_view> name = split_fields(*numeric_name);
      if (name.size() != prefix)
        return fail(fmt::format("Registered OID numeric name must have exactly {} fields", prefix));
      out.assign(name.begin(), name.end());
    } else {
      out.assign(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(prefix));
    }
  }

  // The digest covers the whole original UID after the salt, so under one salt a UID always yields
  // the same fields.
  const std::string digest = hash(uid, "dec", salt);
  // There are at least 32 digits, so six fields are always made; the sixth may be short, e.g. 32
  // digits give five fields of six digits and one of two.
  for (std::size_t i = 0; i < kDigestFields && i * kDigestFieldLength < digest.size(); ++i) {
    std::string field = digest.substr(i * kDigestFieldLength, kDigestFieldLength);
    if (field[0] == '0') field[0] = '1';  // a UID field never starts with 0
    out.push_back(std::move(field));
  }

  if (suffix != 0) {
    // Capped at the field count, since with a numeric name nothing above checked that the UID has
    // enough fields.
    const std::size_t count = std::min<std::uint64_t>(suffix, fields.size());
    for (std::size_t i = fields.size() - count; i < fields.size(); ++i) {
      std::string_view field = fields[i];
      if (field.size() > kSuffixFieldLength) {
        field = field.substr(field.size() - kSuffixFieldLength);
        // The tail of a longer number may start with zeros, which no UID
        // field may have: keep its value ("1000045" ends in "45").
        while (field.size() > 1 && field[0] == '0') field.remove_prefix(1);
      }
      out.emplace_back(field);
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '.';
    joined += out[i];
  }
  if (joined.size() <= kMaxUidLength) return joined;
  return shorten(std::move(out));
}

}  // namespace kiv::deid
