/*
 * Tests kiv::deid hashing. hash is checked against fixed digests with and without an encoding and
 * a salt. hash_uid keeps a number of leading and trailing fields of a UID, replaces the middle
 * with fields taken from a digest, and returns either the new UID or an error text. A table of
 * fixed cases is followed by a randomized check that every valid UID gives a valid, repeatable UID
 * that changes with the salt, and by checks that very long or degenerate inputs still return.
 */
#include "kiv/deid/hash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kiv::deid {
namespace {

// The second argument chooses the text form of the digest. The first two checks compare only the
// first 16 characters, and "dec" writes each digest byte in decimal with no padding, so its length
// varies with the bytes.
TEST(Hash, IsTheSha256OfTheSaltFollowedByTheValue) {
  EXPECT_EQ(hash("Doe^John", std::nullopt, std::nullopt).substr(0, 16), "6f3f8b50c5bc4039");
  EXPECT_EQ(hash("Doe^John", "hex", "pepper").substr(0, 16), "7ce915a5dc7e9fa7");
  EXPECT_EQ(hash("", std::nullopt, std::nullopt), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Unpadded decimal bytes, concatenated.
  EXPECT_EQ(hash("1.2.840.113619.2.55.3.604688119.968.1268323426.126", "dec", std::nullopt),
            "171142311864674864215186107126207245181101291871491863975187598895146156109203841");
}

// prefix is the number of leading fields kept, or replaced by name, which must then have that many
// fields. suffix is the number of trailing fields kept. In the 3/1 case, the root "1.2.840"
// becomes "2.25.999" and the tail "2" survives. expected holds either the UID or "error: "
// followed by the message.
struct UidCase {
  const char* uid;
  std::optional<std::uint64_t> prefix, suffix;
  std::optional<std::string_view> name, salt;
  const char* expected;
};

// Expected texts from an independent script of the same rules.
static const UidCase kUidCases[] = {
    {"1.2.840.113619.2.55.3.604688119.968.126.1268323426", {}, {}, {}, {},
     "1.2.840.113619.136942.502363.985169.218309.114122.938227.323426"},
    {"1.2.840.113619.2.55.3.604688119.968.126.1268323426", {}, {}, {}, "pepper",
     "1.2.840.113619.166608.923117.471942.319910.545531.591931.323426"},
    {"1.2.3.4", {}, {}, {}, {}, "error: UID is too short to be hashed"},
    {"1.2.840.10008.1.2", 4, 1, "2.25.999", {}, "error: Registered OID numeric name must have exactly 4 fields"},
    {"1.2.840.10008.1.2", 3, 1, "2.25.999", {}, "2.25.999.118112.134977.222418.442145.561396.832391.2"},
    {"1.2.840.10008.1.2", 0, 0, {}, {}, "118112.134977.222418.442145.561396.832391"},
    // The tail of a long last field keeps its value, not its leading zeros.
    {"1.2.840.10008.1.2.1000045", 0, 1, {}, {}, "206232.329752.496822.116959.224891.359872.45"},
    // Too long: shortened from the field before the last, which stays whole.
    {"1.2.840.12345678901234567890.98765432109876543210.5.6.7", {}, {}, {}, {},
     "1.2.840.12345678901234567890.202892.131105.161229.190153.79137.7"},
};

TEST(HashUid, KeepsTheRootAndTheTailAndHashesTheMiddle) {
  for (const UidCase& c : kUidCases) {
    auto got = hash_uid(c.uid, c.prefix, c.suffix, c.name, c.salt);
    EXPECT_EQ(got ? *got : "error: " + got.error(), c.expected) << c.uid;
  }
}

// Validity rules the randomized test relies on: 1 to 64 characters, with dot-separated fields of
// digits only. No field may be empty or have a leading zero unless it is just "0". A leading,
// trailing or doubled dot produces an empty field and fails.
bool is_valid_uid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = uid.find('.', start);
    const std::string field = uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (field.empty() || (field.size() > 1 && field[0] == '0')) return false;
    for (char c : field)
      if (c < '0' || c > '9') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Generates 20000 random UIDs with up to 20 extra fields and skips those over 64 characters. Each
// gets a random prefix, suffix, salt and optional name, where the name has as many fields as
// prefix (at least one), or four when prefix is absent. Errors are skipped, but more than 10000
// must hash.
TEST(HashUid, AnyValidUidGivesAValidUidAgainAndAgain) {
  std::mt19937_64 rng(64);
  // The first digit is never 0, and the result is "0" one time in eight, so every field passes
  // is_valid_uid.
  auto number = [&](std::size_t max_digits) {
    std::string f = std::to_string(rng() % 9 + 1);
    const std::size_t digits = rng() % max_digits;
    for (std::size_t i = 0; i < digits; ++i) f += static_cast<char>('0' + rng() % 10);
    return rng() % 8 == 0 ? std::string("0") : f;
  };
  int hashed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string uid = number(12);
    for (std::size_t n = rng() % 20; n > 0 && uid.size() < 60; --n) {
      uid += '.';
      uid += number(12);
    }
    if (uid.size() > 64) continue;
    const std::optional<std::uint64_t> prefix = rng() % 3 ? std::optional<std::uint64_t>(rng() % 8) : std::nullopt;
    const std::optional<std::uint64_t> suffix = rng() % 3 ? std::optional<std::uint64_t>(rng() % 8) : std::nullopt;
    std::optional<std::string> name;
    if (rng() % 4 == 0) {
      name = number(5);
      for (std::uint64_t k = 1; k < prefix.value_or(4); ++k) {
        *name += '.';
        *name += number(5);
      }
    }
    // The salt is empty half the time, and the salt-change check below applies only to non-empty
    // salts.
    const std::string salt = rng() % 2 ? "" : std::to_string(rng());
    auto got = hash_uid(uid, prefix, suffix, name, salt);
    if (!got) continue;
    ++hashed;
    ASSERT_TRUE(is_valid_uid(*got)) << uid << " -> " << *got;
    ASSERT_EQ(*got, *hash_uid(uid, prefix, suffix, name, salt)) << uid;
    // Unless shortening has eaten the digest, the salt shows.
    if (!salt.empty() && got->size() < 60) {
      ASSERT_NE(*got, *hash_uid(uid, prefix, suffix, name, salt + "x")) << uid;
    }
  }
  EXPECT_GT(hashed, 10000);
}

// 10000 dots and two 10000-digit fields must both return. The long result must fit in 64
// characters, and a prefix of the maximum uint64 leaves no middle to hash, which gives the
// too-short error.
TEST(HashUid, LongAndHostileTextsReturn) {
  const std::string dots(10000, '.');
  EXPECT_TRUE(hash_uid(dots, 0, 0, {}, {}));
  const std::string digits(10000, '7');
  auto got = hash_uid(digits + '.' + digits, 1, 1, {}, {});
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), 64u);
  EXPECT_EQ(hash_uid("1.2", std::numeric_limits<std::uint64_t>::max(), 1, {}, {}).error(),
            "UID is too short to be hashed");
}

}  // namespace
}  // namespace kiv::deid
