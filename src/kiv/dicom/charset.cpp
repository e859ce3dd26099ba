#include "kiv/dicom/charset.hpp"
#include "kiv/util/text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Decoding follows pydicom, the reference most of our users compare with:
// a value without ESC is decoded with the first character set; otherwise it
// is cut into fragments at each ESC and every fragment is decoded with the
// set its escape sequence names, if the data set declared that set. A
// fragment that does not decode is read again, with replacement characters,
// in the first set. Bytes that a set does not map become U+FFFD.

namespace kiv::dicom {
namespace {

// One id per decoder; Default and Latin1 decode alike but differ in which
// escape sequences they admit (ESC ( B is always allowed, ESC - A only when
// ISO 8859-1 was declared).
enum class Codec : std::uint8_t {
  Default, Ascii, Latin1, Latin2, Latin3, Latin4, Cyrillic, Arabic, Greek, Hebrew,
  Latin5, Thai, Latin9, ShiftJis, Jis0208, Jis0212, Korean, IsoIr58, Gb2312, Utf8,
  Gbk, Gb18030,
};

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kUnmapped = 0xFFFFFFFF;
constexpr unsigned char kEsc = 0x1B;

std::uint32_t bit(Codec c) { return std::uint32_t{1} << static_cast<unsigned>(c); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// ---- Defined terms -------------------------------------------------------

struct Term {
  std::string_view name;
  Codec codec;
};

// The defined terms of (0008,0005), plus the GB spellings of later
// corrections; ISO_IR 203 (Latin-9) too, which pydicom reads as Latin-1.
constexpr Term kTerms[] = {
    {"", Codec::Default},                {"ISO_IR 6", Codec::Default},
    {"ISO_IR 13", Codec::ShiftJis},      {"ISO_IR 100", Codec::Latin1},
    {"ISO_IR 101", Codec::Latin2},       {"ISO_IR 109", Codec::Latin3},
    {"ISO_IR 110", Codec::Latin4},       {"ISO_IR 126", Codec::Greek},
    {"ISO_IR 127", Codec::Arabic},       {"ISO_IR 138", Codec::Hebrew},
    {"ISO_IR 144", Codec::Cyrillic},     {"ISO_IR 148", Codec::Latin5},
    {"ISO_IR 166", Codec::Thai},         {"ISO_IR 203", Codec::Latin9},
    {"ISO 2022 IR 6", Codec::Default},   {"ISO 2022 IR 13", Codec::ShiftJis},
    {"ISO 2022 IR 87", Codec::Jis0208},  {"ISO 2022 IR 100", Codec::Latin1},
    {"ISO 2022 IR 101", Codec::Latin2},  {"ISO 2022 IR 109", Codec::Latin3},
    {"ISO 2022 IR 110", Codec::Latin4},  {"ISO 2022 IR 126", Codec::Greek},
    {"ISO 2022 IR 127", Codec::Arabic},  {"ISO 2022 IR 138", Codec::Hebrew},
    {"ISO 2022 IR 144", Codec::Cyrillic}, {"ISO 2022 IR 148", Codec::Latin5},
    {"ISO 2022 IR 149", Codec::Korean},  {"ISO 2022 IR 159", Codec::Jis0212},
    {"ISO 2022 IR 166", Codec::Thai},    {"ISO 2022 IR 203", Codec::Latin9},
    {"ISO 2022 IR 58", Codec::IsoIr58},  {"ISO_IR 192", Codec::Utf8},
    {"GB18030", Codec::Gb18030},         {"ISO 2022 GBK", Codec::Gbk},
    {"ISO 2022 58", Codec::Gb2312},      {"GBK", Codec::Gbk},
};

// Encoding names that pydicom accepts in (0008,0005) because Python knows
// them ("UTF-8", "latin1", "iso_ir_100", ...), after Python's normalisation:
// lower case, runs of other characters turned into one "_".
constexpr Term kAliases[] = {
    {"8859", Codec::Latin1},        {"ascii", Codec::Ascii},
    {"cp819", Codec::Latin1},       {"cp936", Codec::Gbk},
    {"euc_cn", Codec::Gb2312},      {"euc_kr", Codec::Korean},
    {"euccn", Codec::Gb2312},       {"euckr", Codec::Korean},
    {"gb18030", Codec::Gb18030},    {"gb2312", Codec::Gb2312},
    {"gbk", Codec::Gbk},            {"iso8859", Codec::Latin1},
    {"iso8859_1", Codec::Latin1},   {"iso8859_15", Codec::Latin9},
    {"iso8859_2", Codec::Latin2},   {"iso8859_3", Codec::Latin3},
    {"iso8859_4", Codec::Latin4},   {"iso8859_5", Codec::Cyrillic},
    {"iso8859_6", Codec::Arabic},   {"iso8859_7", Codec::Greek},
    {"iso8859_8", Codec::Hebrew},   {"iso8859_9", Codec::Latin5},
    {"iso_8859_1", Codec::Latin1},  {"iso_8859_15", Codec::Latin9},
    {"iso_8859_2", Codec::Latin2},  {"iso_8859_3", Codec::Latin3},
    {"iso_8859_4", Codec::Latin4},  {"iso_8859_5", Codec::Cyrillic},
    {"iso_8859_6", Codec::Arabic},  {"iso_8859_7", Codec::Greek},
    {"iso_8859_8", Codec::Hebrew},  {"iso_8859_9", Codec::Latin5},
    {"iso_ir_100", Codec::Latin1},  {"iso_ir_101", Codec::Latin2},
    {"iso_ir_109", Codec::Latin3},  {"iso_ir_110", Codec::Latin4},
    {"iso_ir_126", Codec::Greek},   {"iso_ir_127", Codec::Arabic},
    {"iso_ir_138", Codec::Hebrew},  {"iso_ir_144", Codec::Cyrillic},
    {"iso_ir_148", Codec::Latin5},  {"iso_ir_166", Codec::Thai},
    {"iso_ir_58", Codec::Gb2312},   {"iso_ir_6", Codec::Ascii},
    {"ks_c_5601", Codec::Korean},   {"ks_c_5601_1987", Codec::Korean},
    {"ks_x_1001", Codec::Korean},   {"l1", Codec::Latin1},
    {"latin", Codec::Latin1},       {"latin1", Codec::Latin1},
    {"latin9", Codec::Latin9},      {"latin_1", Codec::Latin1},
    {"s_jis", Codec::ShiftJis},     {"shift_jis", Codec::ShiftJis},
    {"shiftjis", Codec::ShiftJis},  {"sjis", Codec::ShiftJis},
    {"tis620", Codec::Thai},        {"tis_620", Codec::Thai},
    {"us_ascii", Codec::Ascii},     {"utf8", Codec::Utf8},
    {"utf_8", Codec::Utf8},
};

std::optional<Codec> find_term(std::span<const Term> table, std::string_view name) {
  for (const Term& t : table)
    if (t.name == name) return t.codec;
  return std::nullopt;
}

std::string python_codec_name(std::string_view term) {
  std::string name;
  bool gap = false;
  for (char c : term) {
    if (util::is_ascii_alnum(c) || c == '.') {
      if (gap && !name.empty()) name.push_back('_');
      name.push_back(util::ascii_lower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// A term that is not a defined term: first the usual misspellings ("ISO IR
// 100", "ISO-IR 100", "ISO_2022-IR 87"), then a Python encoding name.
Codec codec_for_term(std::string_view term) {
  if (auto c = find_term(kTerms, term)) return *c;
  if (term.size() >= 6 && term.starts_with("ISO") && term[3] != '_' && term.substr(4, 2) == "IR") {
    std::string fixed = "ISO_IR" + std::string(term.substr(6));
    return find_term(kTerms, fixed).value_or(Codec::Default);
  }
  if (term.size() >= 12 && term.starts_with("ISO") && term.substr(4, 4) == "2022" &&
      term.substr(9, 2) == "IR" && !term.starts_with("ISO 2022 IR ")) {
    std::string fixed = "ISO 2022 IR " + std::string(term.substr(12));
    return find_term(kTerms, fixed).value_or(Codec::Default);
  }
  return find_term(kAliases, python_codec_name(term)).value_or(Codec::Default);
}

// Sets that cannot be combined with code extensions.
bool is_stand_alone(std::string_view term) {
  return term == "ISO_IR 192" || term == "GBK" || term == "GB18030";
}

// ---- Escape sequences ----------------------------------------------------

struct Escape {
  std::string_view sequence;
  Codec codec;
};

constexpr Escape kEscapes[] = {
    {"\x1b(B", Codec::Default},   {"\x1b-A", Codec::Latin1},    {"\x1b)I", Codec::ShiftJis},
    {"\x1b(J", Codec::ShiftJis},  {"\x1b$B", Codec::Jis0208},   {"\x1b-B", Codec::Latin2},
    {"\x1b-C", Codec::Latin3},    {"\x1b-D", Codec::Latin4},    {"\x1b-F", Codec::Greek},
    {"\x1b-G", Codec::Arabic},    {"\x1b-H", Codec::Hebrew},    {"\x1b-L", Codec::Cyrillic},
    {"\x1b-M", Codec::Latin5},    {"\x1b-T", Codec::Thai},      {"\x1b-b", Codec::Latin9},
    {"\x1b$)C", Codec::Korean},   {"\x1b$(D", Codec::Jis0212},  {"\x1b$)A", Codec::IsoIr58},
};

std::optional<Codec> escape_codec(std::string_view sequence) {
  for (const Escape& e : kEscapes)
    if (e.sequence == sequence) return e.codec;
  return std::nullopt;
}

// ---- iconv ---------------------------------------------------------------

enum class Iconv : std::uint8_t { ShiftJis, EucJp, EucKr, EucCn, Gbk, Gb18030, kCount };

constexpr const char* kIconvNames[] = {"SHIFT_JIS", "EUC-JP", "EUC-KR", "EUC-CN", "GBK", "GB18030"};

// iconv_open is costly, so each thread keeps its converters for its lifetime.
class IconvCache {
 public:
  IconvCache() { cds_.fill(kNotOpened); }
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() {
    for (iconv_t cd : cds_)
      if (cd != kNotOpened && cd != kFailed) iconv_close(cd);
  }

  // Null when this glibc lacks the encoding.
  iconv_t get(Iconv which) {
    iconv_t& cd = cds_[static_cast<std::size_t>(which)];
    if (cd == kNotOpened) cd = iconv_open("UTF-8", kIconvNames[static_cast<std::size_t>(which)]);
    if (cd == kFailed) return nullptr;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd;
  }

 private:
  static inline const iconv_t kNotOpened = nullptr;
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  std::array<iconv_t, static_cast<std::size_t>(Iconv::kCount)> cds_;
};

// Converts exactly the `n` bytes of one character; false when they do not
// form a character of the encoding.
bool iconv_char(Iconv which, const unsigned char* bytes, std::size_t n, std::string& out) {
  thread_local IconvCache cache;
  iconv_t cd = cache.get(which);
  if (cd == nullptr) return false;
  char in[4];
  if (n > sizeof in) return false;
  std::memcpy(in, bytes, n);  // iconv wants a mutable input pointer
  char buffer[16];
  char* in_ptr = in;
  std::size_t in_left = n;
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0)
    return false;
  out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
  return true;
}

// ---- Single-byte sets ----------------------------------------------------

using ByteTable = std::array<char32_t, 256>;

ByteTable build_table(const char* name) {
  ByteTable table;
  table.fill(kUnmapped);
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned b = 0; b < 0x80; ++b) table[b] = b;
    return table;
  }
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char buffer[8];
    char* in_ptr = &in;
    std::size_t in_left = 1;
    char* out_ptr = reinterpret_cast<char*>(buffer);
    std::size_t out_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        out_left == sizeof buffer - 4)
      table[b] = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (char32_t{buffer[3]} << 24);
  }
  iconv_close(cd);
  return table;
}

// The tables are read once from iconv; decoding is then a lookup per byte.
const ByteTable* byte_table(Codec codec) {
  struct Entry {
    Codec codec;
    const char* name;
  };
  static constexpr Entry kSets[] = {
      {Codec::Latin2, "ISO-8859-2"}, {Codec::Latin3, "ISO-8859-3"},   {Codec::Latin4, "ISO-8859-4"},
      {Codec::Cyrillic, "ISO-8859-5"}, {Codec::Arabic, "ISO-8859-6"}, {Codec::Greek, "ISO-8859-7"},
      {Codec::Hebrew, "ISO-8859-8"},   {Codec::Latin5, "ISO-8859-9"}, {Codec::Thai, "ISO-8859-11"},
      {Codec::Latin9, "ISO-8859-15"},
  };
  static const auto kTables = [] {
    std::array<ByteTable, std::size(kSets)> tables;
    for (std::size_t i = 0; i < std::size(kSets); ++i) tables[i] = build_table(kSets[i].name);
    // TIS-620 has no no-break space; Python's codec refuses 0xA0 too.
    tables[8][0xA0] = kUnmapped;
    return tables;
  }();
  for (std::size_t i = 0; i < std::size(kSets); ++i)
    if (kSets[i].codec == codec) return &kTables[i];
  return nullptr;
}

// ---- Decoders ------------------------------------------------------------
//
// Each appends the text of `bytes` to `out`. In strict mode they stop and
// return false at the first byte that does not decode; otherwise that byte
// (or the cut-off sequence at the end) becomes U+FFFD and they go on.

bool decode_table(const ByteTable& table, std::string_view bytes, bool strict, std::string& out) {
  for (char c : bytes) {
    char32_t cp = table[static_cast<unsigned char>(c)];
    if (cp == kUnmapped) {
      if (strict) return false;
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return true;
}

bool decode_ascii(std::string_view bytes, bool strict, std::string& out) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    } else {
      if (strict) return false;
      append_utf8(out, kReplacement);
    }
  }
  return true;
}

// Each maximal ill-formed subpart becomes one U+FFFD, as Python does.
bool decode_utf8(std::string_view bytes, bool strict, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    std::size_t len = 1;
    bool valid = need > 0;
    while (valid && len <= need) {
      if (i + len >= n) {
        valid = false;
        break;
      }
      const unsigned char t = p[i + len];
      const bool in_range = len == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
      if (!in_range) {
        valid = false;
        break;
      }
      ++len;
    }
    if (valid) {
      out.append(bytes.substr(i, len));
    } else {
      if (strict) return false;
      append_utf8(out, kReplacement);
    }
    i += len;
  }
  return true;
}

// The double-byte sets (and GB18030) decoded one character at a time, so
// that bytes Python refuses are refused here too even where glibc would
// take them (lone C1 bytes in EUC-KR, 0x80 in GBK, ...).
bool decode_multibyte(Codec codec, std::string_view bytes, bool strict, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      // Python's Shift_JIS keeps 0x5C and 0x7E as ASCII, not yen and overline.
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t left = n - i;
    bool ok = false;
    std::size_t len = 2;
    switch (codec) {
      case Codec::ShiftJis:
        if (c >= 0xA1 && c <= 0xDF) {  // half-width katakana
          append_utf8(out, 0xFF61 + (c - 0xA1));
          ++i;
          continue;
        }
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
          if (left < 2) break;
          ok = iconv_char(Iconv::ShiftJis, p + i, 2, out);
        }
        break;
      case Codec::Korean:
      case Codec::IsoIr58:
      case Codec::Gb2312: {
        if (left < 2) break;
        const unsigned char t = p[i + 1];
        if (c < 0xA1 || c == 0xFF || t < 0xA1 || t == 0xFF) break;
        if (codec == Codec::Korean) {
          // Python's table predates the additions of KS X 1001:1998.
          if (c == 0xA2 && t == 0xE8) break;
          ok = iconv_char(Iconv::EucKr, p + i, 2, out);
        } else {
          ok = iconv_char(Iconv::EucCn, p + i, 2, out);
        }
        break;
      }
      case Codec::Gbk:
        if (left < 2 || c == 0x80 || c == 0xFF) break;
        ok = iconv_char(Iconv::Gbk, p + i, 2, out);
        break;
      case Codec::Gb18030:
        if (left < 2) break;
        if (p[i + 1] >= 0x30 && p[i + 1] <= 0x39) len = 4;  // four-byte form
        if (left < len || c == 0x80 || c == 0xFF) break;
        ok = iconv_char(Iconv::Gb18030, p + i, len, out);
        break;
      default:
        break;
    }
    if (ok) {
      i += len;
      continue;
    }
    if (strict) return false;
    // A sequence cut off by the end of the value is one bad character.
    append_utf8(out, kReplacement);
    i += left < len ? left : 1;
  }
  return true;
}

// Decodes `bytes` in `codec` as it stands at the start of a value (for the
// ISO 2022 Japanese sets that is plain ASCII).
bool decode_run(Codec codec, std::string_view bytes, bool strict, std::string& out) {
  switch (codec) {
    case Codec::Default:
    case Codec::Latin1:
      for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
      return true;
    case Codec::Ascii:
    case Codec::Jis0208:
    case Codec::Jis0212:
      return decode_ascii(bytes, strict, out);
    case Codec::Utf8:
      return decode_utf8(bytes, strict, out);
    case Codec::ShiftJis:
    case Codec::Korean:
    case Codec::IsoIr58:
    case Codec::Gb2312:
    case Codec::Gbk:
    case Codec::Gb18030:
      return decode_multibyte(codec, bytes, strict, out);
    default:
      if (const ByteTable* table = byte_table(codec)) return decode_table(*table, bytes, strict, out);
      for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
      return true;
  }
}

// JIS X 0208 or JIS X 0212 designated to G0: two bytes 0x21-0x7E per
// character, control characters pass; the end of the fragment switches back.
bool decode_jis(std::string_view bytes, bool jis0212, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x20) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= n) return false;
    const unsigned char t = p[i + 1];
    if (c < 0x21 || c > 0x7E || t < 0x21 || t > 0x7E) return false;
    if (jis0212 && c == 0x22 && t == 0x37) {
      out.push_back('~');  // Python's table, where glibc has the full-width tilde
    } else {
      // The same rows in EUC-JP: high bits set, JIS X 0212 behind SS3.
      const unsigned char euc[3] = {0x8F, static_cast<unsigned char>(c | 0x80),
                                    static_cast<unsigned char>(t | 0x80)};
      if (!iconv_char(Iconv::EucJp, jis0212 ? euc : euc + 1, jis0212 ? 3 : 2, out)) return false;
    }
    i += 2;
  }
  return true;
}

bool is_delimiter(char c) { return c == '\r' || c == '\n' || c == '\t' || c == '\f'; }

}  // namespace

CharacterSet CharacterSet::from_value(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
  CharacterSet cs;
  bool first = true, stand_alone = false;
  util::for_each_piece(raw, '\\', [&](std::string_view term) {
    while (!term.empty() && (term.front() == ' ' || term.front() == '\0')) term.remove_prefix(1);
    term = util::trim_trailing_padding(term);
    if (first) {
      cs.first_ = static_cast<std::uint8_t>(codec_for_term(term));
      stand_alone = is_stand_alone(term);
      first = false;
    } else if (!stand_alone && !is_stand_alone(term)) {
      // A set that allows no code extensions ends the list; later ones are ignored.
      cs.extensions_ |= bit(codec_for_term(term));
    }
  });
  cs.extensions_ |= bit(static_cast<Codec>(cs.first_));
  return cs;
}

bool CharacterSet::is_plain_ascii(std::string_view bytes) {
  // Eight bytes at a time, as every text value of a header is asked: a
  // high bit, or a byte that is ESC (a zero byte once ESC is xored away).
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    const std::uint64_t x = w ^ (kOnes * kEsc);
    if ((w | ((x - kOnes) & ~x)) & kHigh) return false;
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80 || b == kEsc) return false;
  }
  return true;
}

std::string CharacterSet::decode(std::string_view bytes, VR vr) const {
  if (!uses_specific_charset(vr)) {
    for (char c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) return latin1_to_utf8(bytes);
    return std::string(bytes);
  }
  // Every set we read leaves ASCII as it is, as pydicom reads them.
  if (is_plain_ascii(bytes)) return std::string(bytes);

  const auto first = static_cast<Codec>(first_);
  std::string out;
  out.reserve(bytes.size() * 2);
  std::size_t pos = bytes.find(static_cast<char>(kEsc));
  if (pos != 0) {
    decode_run(first, bytes.substr(0, pos), false, out);
    if (pos == std::string_view::npos) return out;
  }
  while (pos < bytes.size()) {
    const std::size_t next = bytes.find(static_cast<char>(kEsc), pos + 1);
    const std::string_view fragment = bytes.substr(pos, next == bytes.npos ? bytes.npos : next - pos);
    pos = next;

    const std::size_t mark = out.size();
    const std::size_t seq_len =
        fragment.starts_with("\x1b$(") || fragment.starts_with("\x1b$)") ? 4 : 3;
    const auto codec = escape_codec(fragment.substr(0, seq_len));
    if (codec && (*codec == Codec::Default || (extensions_ & bit(*codec)))) {
      const std::string_view body = fragment.substr(seq_len);
      bool ok;
      if (*codec == Codec::Jis0208 || *codec == Codec::Jis0212) {
        ok = decode_jis(body, *codec == Codec::Jis0212, out);
      } else {
        // A control character ends the designation: back to the first set.
        // "^" and "=" do not (pydicom reads a PN like any text); writers
        // switch back before them anyway. GB2312 lands here too: pydicom
        // leaves its escape in the text, we drop it like every other.
        const auto delim = std::find_if(body.begin(), body.end(), is_delimiter);
        const std::size_t split = static_cast<std::size_t>(delim - body.begin());
        ok = decode_run(*codec, body.substr(0, split), true, out) &&
             decode_run(first, body.substr(split), true, out);
      }
      if (ok) continue;
      out.resize(mark);
    }
    // Unknown or undeclared escape, or bytes the set does not map: read the
    // whole fragment, escape included, in the first set.
    decode_run(first, fragment, false, out);
  }
  return out;
}

}  // namespace kiv::dicom
