/*
 * Checks CharacterSet::from_value and decode against tables of cases. Each case holds a raw
 * charset value, the raw element bytes, a VR and the UTF-8 text expected back. check builds a set
 * from a case's charset value and compares what decode returns, naming the case, the charset and
 * the VR when they differ. Because it uses EXPECT, every case in a table is reported, not only the
 * first bad one. Further tests cover the default set, is_plain_ascii at each byte position, ASCII
 * passing through under many terms, valid UTF-8 on random input, and decoding from several threads
 * at once.
 */
#include "kiv/dicom/charset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kiv/util/text.hpp"

namespace kiv::dicom {
namespace {

using namespace std::literals;

// One decode expectation. Every field points at a string literal, so a Case owns no storage and
// can sit in a static table.
struct Case {
  // Printed on failure and matched by find_case. The file cases share a file name and differ only
  // by the tag in parentheses, which keeps each name distinct.
  const char* name;
  // Several backslash-separated terms may appear here, padded, misspelt or empty. from_value has
  // to cope with each of these forms.
  std::string_view charset;   // raw value of (0008,0005)
  std::string_view bytes;     // raw value of the element
  // Passed to decode unchanged. It can change the result: in the edge cases a CS value is read as
  // Latin-1 and keeps its escape bytes, whatever set is declared.
  VR vr;
  // Compared byte for byte with decode's std::string. Each U+FFFD replacement character appears
  // here as its three UTF-8 bytes.
  std::string_view expected;  // UTF-8
};

// Patient names and other non-ASCII text of pydicom's charset_files, with
// the text pydicom reads from them.
static const Case kFileCases[] = {
    {"chrArab (0010,0010)", "ISO_IR 127"sv, "\xe2\xc8\xc7\xe6\xea^\xe4\xe6\xd2\xc7\xd1 "sv, VR::PN, "قباني^لنزار "sv},
    {"chrFren (0010,0010)", "ISO_IR 100"sv, "Buc^J\xe9r\xf4me"sv, VR::PN, "Buc^Jérôme"sv},
    {"chrFrenMulti (0010,1001)", "ISO_IR 100"sv, "Buc^J\xe9r\xf4me\\Buc^J\xe9r\xf4me "sv, VR::PN, "Buc^Jérôme\\Buc^Jérôme "sv},
    {"chrGerm (0010,0010)", "ISO_IR 100"sv, "\xc4neas^R\xfc" "diger "sv, VR::PN, "Äneas^Rüdiger "sv},
    {"chrGreek (0010,0010)", "ISO_IR 126"sv, "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2 "sv, VR::PN, "Διονυσιος "sv},
    {"chrH31 (0010,0010)", "\\ISO 2022 IR 87"sv, "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"sv, VR::PN, "Yamada^Tarou=山田^太郎=やまだ^たろう"sv},
    {"chrH32 (0010,0010)", "ISO 2022 IR 13\\ISO 2022 IR 87"sv, "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J"sv, VR::PN, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"sv},
    {"chrHbrw (0010,0010)", "ISO_IR 138"sv, "\xf9\xf8\xe5\xef^\xe3\xe1\xe5\xf8\xe4"sv, VR::PN, "שרון^דבורה"sv},
    {"chrI2 (0010,0010)", "\\ISO 2022 IR 149"sv, "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf"sv, VR::PN, "Hong^Gildong=洪^吉洞=홍^길동"sv},
    {"chrJapMulti (0010,0010)", "\\ISO 2022 IR 87"sv, "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B "sv, VR::PN, "やまだ^たろう "sv},
    {"chrJapMulti (0010,1001)", "\\ISO 2022 IR 87"sv, "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B\\\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B "sv, VR::PN, "やまだ^たろう\\やまだ^たろう "sv},
    {"chrJapMulti (0010,21B0)", "\\ISO 2022 IR 87"sv, "\x1b$B$?$m$&\x1b(B"sv, VR::LT, "たろう"sv},
    {"chrJapMultiExplicitIR6 (0010,0010)", "ISO 2022 IR 6\\ISO 2022 IR 87"sv, "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B "sv, VR::PN, "やまだ^たろう "sv},
    {"chrJapMultiExplicitIR6 (0010,1001)", "ISO 2022 IR 6\\ISO 2022 IR 87"sv, "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B\\\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B "sv, VR::PN, "やまだ^たろう\\やまだ^たろう "sv},
    {"chrJapMultiExplicitIR6 (0010,21B0)", "ISO 2022 IR 6\\ISO 2022 IR 87"sv, "\x1b$B$?$m$&\x1b(B"sv, VR::LT, "たろう"sv},
    {"chrKoreanMulti (0008,1070)", "\\ISO 2022 IR 149"sv, "\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf\x1b(B "sv, VR::PN, "김희중 "sv},
    {"chrKoreanMulti (0010,1001)", "\\ISO 2022 IR 149"sv, "\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf\x1b(B\\\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf\x1b(B "sv, VR::PN, "김희중\\김희중 "sv},
    {"chrKoreanMulti (0010,21B0)", "\\ISO 2022 IR 149"sv, "\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf\x1b(B "sv, VR::LT, "김희중 "sv},
    {"chrRuss (0010,0010)", "ISO_IR 144"sv, "\xbb\xee\xda" "ce\xdc\xd1yp\xd3"sv, VR::PN, "Люкceмбypг"sv},
    {"chrSQEncoding/item (0010,0010)", "ISO 2022 IR 13\\ISO 2022 IR 87 "sv, "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"sv, VR::PN, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"sv},
    {"chrSQEncoding1/item (0010,0010)", "ISO 2022 IR 13\\ISO 2022 IR 87"sv, "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"sv, VR::PN, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"sv},
    {"chrX1 (0010,0010)", "ISO_IR 192"sv, "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1= "sv, VR::PN, "Wang^XiaoDong=王^小東= "sv},
    {"chrX2 (0010,0010)", "GB18030"sv, "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab="sv, VR::PN, "Wang^XiaoDong=王^小东="sv},
};

// Built by hand; the expected texts are what pydicom decodes them to.
static const Case kEdgeCases[] = {
    {"unknown term reads as Latin-1", "ISO_IR 999"sv, "Caf\xe9"sv, VR::LO, "Café"sv},
    {"no charset reads as Latin-1", ""sv, "Caf\xe9"sv, VR::LO, "Café"sv},
    {"misspelt ISO IR 100", "ISO IR 100"sv, "Caf\xe9"sv, VR::LO, "Café"sv},
    {"misspelt ISO-IR 144", "ISO-IR 144"sv, "\xbb\xee"sv, VR::PN, "Лю"sv},
    {"misspelt ISO 2022-IR 126", "\\ISO 2022-IR 126"sv, "\x1b-F\xc4\xe9"sv, VR::PN, "Δι"sv},
    {"Python name UTF-8", "UTF-8"sv, "\xc3\xa9"sv, VR::LO, "é"sv},
    {"Python name iso-ir-144", "iso-ir-144"sv, "\xbb"sv, VR::LO, "Л"sv},
    {"padded term", "ISO_IR 192 "sv, "\xe7\x8e\x8b"sv, VR::SH, "王"sv},
    {"single-valued text keeps backslash", "ISO_IR 100"sv, "J\xe9r\xf4me\\Buc"sv, VR::LT, "Jérôme\\Buc"sv},
    {"multi-valued text keeps backslash", "ISO_IR 100"sv, "J\xe9r\xf4me\\Buc"sv, VR::LO, "Jérôme\\Buc"sv},
    {"ASCII passes through", "\\ISO 2022 IR 87"sv, "DOE^JOHN "sv, VR::PN, "DOE^JOHN "sv},
    {"other VRs read Latin-1", "ISO_IR 192"sv, "\xe9"sv, VR::CS, "é"sv},
    {"other VRs keep ESC", "\\ISO 2022 IR 87"sv, "\x1b$B"sv, VR::CS, "\x1b$B"sv},
    {"Arabic unmapped byte", "ISO_IR 127"sv, "\xe2\xa1\xe2"sv, VR::LO, "ق\xef\xbf\xbdق"sv},
    {"Thai", "ISO_IR 166"sv, "\xa1\xa2"sv, VR::LO, "กข"sv},
    {"Thai has no 0xA0", "ISO_IR 166"sv, "\xa0"sv, VR::LO, "\xef\xbf\xbd"sv},
    {"Latin-2", "ISO_IR 101"sv, "\xb1\xe6"sv, VR::PN, "ąć"sv},
    {"Latin-3", "ISO_IR 109"sv, "\xa1\xa5"sv, VR::PN, "Ħ\xef\xbf\xbd"sv},
    {"Latin-4", "ISO_IR 110"sv, "\xa1\xbd"sv, VR::PN, "ĄŊ"sv},
    {"Turkish", "ISO_IR 148"sv, "\xd0\xfd"sv, VR::PN, "Ğı"sv},
    {"UTF-8 bad continuation", "ISO_IR 192"sv, "a\xc3(b"sv, VR::LO, "a\xef\xbf\xbd(b"sv},
    {"UTF-8 cut off at the end", "ISO_IR 192"sv, "a\xe2\x82"sv, VR::LO, "a\xef\xbf\xbd"sv},
    {"UTF-8 surrogate", "ISO_IR 192"sv, "\xed\xa0\x80"sv, VR::LO, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"sv},
    {"UTF-8 overlong and stray bytes", "ISO_IR 192"sv, "\xc0\xaf\xff\x80"sv, VR::LO, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"sv},
    {"UTF-8 four bytes", "ISO_IR 192"sv, "\xf0\x9f\x98\x80\xf4\x90\x80\x80"sv, VR::UT, "😀\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"sv},
    {"GB18030 four-byte forms", "GB18030"sv, "\x81" "0\x81" "0\x95" "2\x82" "6"sv, VR::LO, "\xc2\x80𠀀"sv},
    {"GB18030 cut off two bytes", "GB18030"sv, "\xcd\xf5\xcd"sv, VR::LO, "王\xef\xbf\xbd"sv},
    {"GB18030 cut off four bytes", "GB18030"sv, "\xcd\xf5\x81" "0\x81"sv, VR::LO, "王\xef\xbf\xbd"sv},
    {"GB18030 bad pair", "GB18030"sv, "\x80@\xff"sv, VR::LO, "\xef\xbf\xbd@\xef\xbf\xbd"sv},
    {"GBK", "GBK"sv, "\xcd\xf5\x81\\"sv, VR::LO, "王乗"sv},
    {"GBK refuses 0x80", "GBK"sv, "\x80" "A"sv, VR::LO, "\xef\xbf\xbd" "A"sv},
    {"ISO 2022 GBK", "ISO 2022 GBK"sv, "\xcd\xf5"sv, VR::LO, "王"sv},
    {"ISO 2022 58 as GB2312", "ISO 2022 58"sv, "\xcd\xf5"sv, VR::LO, "王"sv},
    {"ISO_IR 13 katakana", "ISO_IR 13"sv, "\xd4\xcf\xc0\xde^\xc0\xdb\xb3"sv, VR::PN, "ﾔﾏﾀﾞ^ﾀﾛｳ"sv},
    {"ISO_IR 13 backslash and tilde stay ASCII", "ISO_IR 13"sv, "\\~\xa5"sv, VR::LT, "\\~･"sv},
    {"ISO_IR 13 double-byte", "ISO_IR 13"sv, "\x8eR\x93" "c"sv, VR::LO, "山田"sv},
    {"ISO_IR 13 bad bytes", "ISO_IR 13"sv, "\x80\xa0\xf0@\x81"sv, VR::LO, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd@\xef\xbf\xbd"sv},
    {"Korean without escape", "ISO 2022 IR 149"sv, "\xc8\xab"sv, VR::LO, "홍"sv},
    {"Korean unmapped and C1", "\\ISO 2022 IR 149"sv, "\x1b$)C\xa2\xe8"sv, VR::LO, "\x1b$)C¢è"sv},
    {"EUC-KR C1 byte", "ISO 2022 IR 149"sv, "\x85" "A\xb1"sv, VR::LO, "\xef\xbf\xbd" "A\xef\xbf\xbd"sv},
    {"JIS X 0212", "\\ISO 2022 IR 159"sv, "\x1b$(D\"70!\x1b(B"sv, VR::PN, "~丂"sv},
    {"JIS X 0212 with 0208", "\\ISO 2022 IR 87\\ISO 2022 IR 159"sv, "\x1b$B;3\x1b$(D0!\x1b(B"sv, VR::LO, "山丂"sv},
    {"JIS X 0208 keeps controls", "\\ISO 2022 IR 87"sv, "\x1b$B;3\x0d\x0a" "ED\x1b(B"sv, VR::LT, "山\x0d\x0a田"sv},
    {"JIS X 0208 bad pair falls back", "\\ISO 2022 IR 87"sv, "\x1b$B;3 ED\x1b(Bx"sv, VR::LO, "\x1b$B;3 EDx"sv},
    {"JIS X 0208 odd byte falls back", "\\ISO 2022 IR 87"sv, "\x1b$B;"sv, VR::LO, "\x1b$B;"sv},
    {"JIS X 0208 high byte falls back", "ISO 2022 IR 13\\ISO 2022 IR 87"sv, "\x1b$B;\xb3"sv, VR::LO, "\x1b$B;ｳ"sv},
    {"undeclared escape", "ISO_IR 100"sv, "\x1b-F\xe1"sv, VR::LO, "\x1b-Fá"sv},
    {"undeclared JIS escape", "ISO 2022 IR 100"sv, "\x1b$B;3"sv, VR::LO, "\x1b$B;3"sv},
    {"unknown escape", "\\ISO 2022 IR 87"sv, "a\x1b%G\xc3\xa9"sv, VR::LO, "a\x1b%GÃ©"sv},
    {"escape cut short", "\\ISO 2022 IR 149"sv, "a\x1b$"sv, VR::LO, "a\x1b$"sv},
    {"ESC ( B is always allowed", ""sv, "ab\x1b(Bcd"sv, VR::LO, "abcd"sv},
    {"ESC ( B reads Latin-1", "ISO_IR 192"sv, "\x1b(B\xe9"sv, VR::LO, "é"sv},
    {"control character ends designation", "\\ISO 2022 IR 126"sv, "\x1b-F\xe1\x0d\x0a\xe1"sv, VR::LT, "α\x0d\x0aá"sv},
    {"tab ends designation", "ISO 2022 IR 13\\ISO 2022 IR 126"sv, "\x1b-F\xe1\x09\xb1"sv, VR::LT, "α\x09ｱ"sv},
    {"designation stays over PN delimiters", "\\ISO 2022 IR 126"sv, "\x1b-F\xe1^\xe1=\xe1\\\xe1"sv, VR::PN, "α^α=α\\α"sv},
    {"unmapped byte after escape falls back", "\\ISO 2022 IR 127"sv, "\x1b-G\xa1"sv, VR::LO, "\x1b-G¡"sv},
    {"stand-alone first set drops extensions", "ISO_IR 192\\ISO 2022 IR 87"sv, "\x1b$B;3"sv, VR::LO, "\x1b$B;3"sv},
    {"stand-alone later set is ignored", "\\GB18030"sv, "\xcd\xf5"sv, VR::LO, "Íõ"sv},
    {"Latin-1 escape", "ISO 2022 IR 6\\ISO 2022 IR 100"sv, "Buc^\x1b-AJ\xe9r\xf4me"sv, VR::PN, "Buc^Jérôme"sv},
    {"Cyrillic escape", "\\ISO 2022 IR 144"sv, "\x1b-L\xbb\xee\xda"sv, VR::PN, "Люк"sv},
    {"Hebrew escape", "\\ISO 2022 IR 138"sv, "\x1b-H\xf9\xf8"sv, VR::PN, "שר"sv},
    {"Katakana escape", "\\ISO 2022 IR 13"sv, "\x1b)I\xd4\xcf"sv, VR::PN, "ﾔﾏ"sv},
    {"empty value", "\\ISO 2022 IR 87"sv, ""sv, VR::PN, ""sv},
};

// Where we part from pydicom: it keeps ESC $ ) A as text after decoding
// GB2312, and reads ISO_IR 203 as Latin-1.
static const Case kOwnCases[] = {
    {"GB2312 escape is stripped", "\\ISO 2022 IR 58"sv, "\x1b$)A\xcd\xf5^\x1b$)A\xd0\xa1\xb6\xab"sv, VR::PN, "王^小东"sv},
    {"Latin-9", "ISO_IR 203"sv, "\xa4\xbd"sv, VR::LO, "€œ"sv},
    {"Latin-9 escape", "\\ISO 2022 IR 203"sv, "\x1b-b\xa4"sv, VR::LO, "€"sv},
};

// Looks up a case by its exact name. On a miss it records a non-fatal failure and still returns
// the first case, so the caller gets a valid reference and the test runs on. An array cannot have
// zero elements, so cases[0] always exists.
template <std::size_t N>
const Case& find_case(const Case (&cases)[N], std::string_view name) {
  // The const char* name is compared with a string_view, so the texts are compared, not the
  // pointers.
  for (const Case& c : cases)
    if (c.name == name) return c;
  ADD_FAILURE() << "no case " << name;
  return cases[0];
}

void check(const Case& c) {
  // from_value runs on every check, so parsing the charset value is tested together with each
  // decode.
  const std::string got = CharacterSet::from_value(c.charset).decode(c.bytes, c.vr);
  EXPECT_EQ(got, c.expected) << c.name << " (charset '" << c.charset << "', VR "
                             << vr_code(c.vr) << ")";
}

// Each test loops over one whole table with EXPECT, so one run lists every failing case of that
// table.
TEST(CharacterSet, DecodesPydicomCharsetFiles) {
  for (const Case& c : kFileCases) check(c);
}

TEST(CharacterSet, DecodesEdgeCasesLikePydicom) {
  for (const Case& c : kEdgeCases) check(c);
}

TEST(CharacterSet, DecodesGb2312EscapeAndLatin9) {
  for (const Case& c : kOwnCases) check(c);
}

// A default-constructed set, made without from_value, reads each high byte as the Latin-1 code
// point of the same number. 0xA4 stays ¤ here, where the Latin-9 cases in kOwnCases expect €.
TEST(CharacterSet, DefaultIsLatin1) {
  const CharacterSet cs;
  EXPECT_EQ(cs.decode("M\xfcller"sv, VR::PN), "Müller");
  EXPECT_EQ(cs.decode("\xa4"sv, VR::LO), "¤");
}

TEST(CharacterSet, PlainAsciiExcludesEscAndHighBytes) {
  // Backslash, CR and LF still count as plain, and so does the empty text. ESC counts as not plain
  // even when every other byte is ASCII.
  EXPECT_TRUE(CharacterSet::is_plain_ascii("DOE^JOHN\\X\r\n"sv));
  EXPECT_TRUE(CharacterSet::is_plain_ascii(""sv));
  EXPECT_FALSE(CharacterSet::is_plain_ascii("a\x1b(Bb"sv));
  EXPECT_FALSE(CharacterSet::is_plain_ascii("\x80"sv));
}

// Any one byte at any place of a text long enough to be read by the word:
// only ESC and the bytes above 0x7F make it other than plain ASCII.
TEST(CharacterSet, PlainAsciiAtEveryPlace) {
  // The chosen bytes sit on the boundaries: 0x1a and 0x1c beside ESC, 0x7f beside 0x80, and 0x00,
  // which is still plain. Trying all 20 positions puts the byte in every part of the text,
  // including the short tail after the whole words.
  for (int byte : {0x00, 0x01, 0x1a, 0x1b, 0x1c, 0x3b, 0x7f, 0x80, 0x9b, 0xff}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'A');
      text[at] = static_cast<char>(byte);
      // The expected value is worked out, not listed. For example, 0x7f gives true because it is
      // below 0x80 and is not ESC, while 0x9b gives false.
      EXPECT_EQ(CharacterSet::is_plain_ascii(text), byte < 0x80 && byte != 0x1b) << byte << " at " << at;
    }
  }
}

TEST(CharacterSet, PlainAsciiPassesUnchangedUnderEveryTerm) {
  // The terms include ISO_IR 999, which is unknown, so this also shows that an unrecognised term
  // leaves ASCII alone. The value contains the PN delimiters ^ and \, and they must come through
  // unchanged.
  for (std::string_view term : {"ISO_IR 192"sv, "GB18030"sv, "ISO_IR 13"sv, "\\ISO 2022 IR 87"sv,
                                "\\ISO 2022 IR 149"sv, "ISO_IR 999"sv})
    EXPECT_EQ(CharacterSet::from_value(term).decode("DOE^JOHN\\X"sv, VR::PN), "DOE^JOHN\\X") << term;
}

// Whatever the bytes, the result is valid UTF-8: random values, heavy in
// ESC, delimiters and lead bytes, under every set.
TEST(CharacterSet, AlwaysValidUtf8) {
  // The sets cover single-byte, multibyte and ISO 2022 forms, some with several extensions, plus a
  // lowercase codec-style name. Each set gets the same 2000 rounds.
  static const std::string_view kCharsets[] = {
      ""sv, "ISO_IR 100"sv, "ISO_IR 127"sv, "ISO_IR 166"sv, "ISO_IR 13"sv, "ISO_IR 192"sv,
      "GB18030"sv, "GBK"sv, "ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 159"sv,
      "ISO 2022 IR 13\\ISO 2022 IR 87"sv, "\\ISO 2022 IR 149"sv, "\\ISO 2022 IR 58"sv,
      "\\ISO 2022 IR 126\\ISO 2022 IR 138"sv, "ascii"sv,
  };
  // Most bytes come from this pool, so the random values often form escape sequences, or come
  // close to forming them.
  static const unsigned char kPool[] = {0x1b, '$', '(', ')', '-', 'B', 'D', 'C', 'A', 'I', 'J',
                                        'F', '^', '=', '\\', '\r', '\n', 0x21, 0x30, 0x5c, 0x7e,
                                        0x80, 0x81, 0xa0, 0xa1, 0xc3, 0xe2, 0xed, 0xf0, 0xfe, 0xff};
  // A fixed seed and a linear congruential step make every run draw the same inputs. A failing
  // charset and round can therefore be reproduced exactly.
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (std::string_view charset : kCharsets) {
    const CharacterSet cs = CharacterSet::from_value(charset);
    for (int round = 0; round < 2000; ++round) {
      // Lengths run from 0 to 23, so both empty values and values cut off in the middle of a
      // sequence occur.
      std::string bytes(next() % 24, '\0');
      // About one byte in four is any value from 0 to 255, and the rest come from the pool. Each
      // choice and each value calls next() again, so they come from separate steps.
      for (char& b : bytes)
        b = static_cast<char>(next() % 4 == 0 ? (next() >> 8) & 0xff
                                              : kPool[(next() >> 8) % std::size(kPool)]);
      const std::string got = cs.decode(bytes, VR::PN);
      // ASSERT stops the test at the first invalid output, instead of repeating one fault across
      // thousands of rounds. The message names the charset and the round, which the fixed seed
      // lets you replay.
      ASSERT_TRUE(util::is_valid_utf8(got)) << "charset '" << charset << "', round " << round;
    }
  }
}

// Converters are cached per thread; threads decoding at once must not mix.
TEST(CharacterSet, DecodesFromSeveralThreads) {
  // Threads 1 and 3 decode the Japanese ISO 2022 case and threads 0 and 2 the GB18030 one, so two
  // kinds of converter are in use at the same time. If the cache were shared across threads, a
  // decode could get the other kind of converter and its output would differ.
  const Case& japanese = find_case(kFileCases, "chrH32 (0010,0010)");
  const Case& chinese = find_case(kEdgeCases, "GB18030 four-byte forms");
  // One counter per thread, each written only by its own thread, so no lock is needed. They are
  // read only after every join.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const Case& c = t % 2 ? japanese : chinese;
      // Each thread builds its own CharacterSet, so the only state the threads could share is
      // whatever decode keeps per thread.
      const CharacterSet cs = CharacterSet::from_value(c.charset);
      for (int i = 0; i < 500; ++i)
        if (cs.decode(c.bytes, c.vr) != c.expected) ++failures[t];
    });
  for (auto& thread : threads) thread.join();
  // Comparing the whole vector makes a failure show which thread went wrong and how many of its
  // 500 decodes differed.
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kiv::dicom
