#include "kiv/dicom/reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "kiv/dicom/raw_probe.hpp"
#include "kiv/util/inflate.hpp"
#include "kiv/util/text.hpp"

namespace kiv::dicom {
namespace {

constexpr std::string_view kNotDicom =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

// UID-like meta values: trailing NULs removed, then white space trimmed.
std::string meta_text(std::string_view v) {
  while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
  return std::string(util::trim(v));
}

// Reads group 0002. Strict mode also demands that every value fits and that
// the transfer syntax and the SOP class and instance are present. A light
// read takes the transfer syntax alone: its callers look at nothing else.
Result<FileMeta> read_meta_group(Cursor& cursor, bool strict, bool syntax_only = false) {
  const Encoding enc{true, false};
  FileMeta meta;
  bool have_ts = false, have_class = false, have_instance = false;
  while (auto h = decode_element_header(cursor.data, cursor.pos, enc)) {
    if (h->tag.group != 0x0002) break;
    std::size_t value_at = cursor.pos + h->size;
    if (h->length == kUndefinedLength || h->length > cursor.data.size() - value_at) {
      if (strict) return fail(fmt::format("Meta element {} cannot be read", to_string(h->tag)));
      // Skip the declared length (nothing when undefined) and go on.
      cursor.pos = value_at + (h->length == kUndefinedLength ? 0 : h->length);
      if (cursor.pos > cursor.data.size()) cursor.pos = cursor.data.size();
      continue;
    }
    std::string_view value = cursor.data.substr(value_at, h->length);
    cursor.pos = value_at + h->length;
    std::string* field = nullptr;
    if (syntax_only) {
      if (h->tag == tags::TransferSyntaxUID) field = &meta.transfer_syntax;
    } else if (h->tag == tags::MediaStorageSOPClassUID) field = &meta.media_storage_sop_class_uid, have_class = true;
    else if (h->tag == tags::MediaStorageSOPInstanceUID) field = &meta.media_storage_sop_instance_uid, have_instance = true;
    else if (h->tag == tags::TransferSyntaxUID) field = &meta.transfer_syntax;
    else if (h->tag == tags::ImplementationClassUID) field = &meta.implementation_class_uid;
    else if (h->tag == tags::ImplementationVersionName) field = &meta.implementation_version_name;
    if (field && util::is_valid_utf8(value)) {
      *field = meta_text(value);
      if (field == &meta.transfer_syntax) have_ts = true;
    }
  }
  if (strict && !(have_ts && have_class && have_instance))
    return fail("Meta group lacks a required element");
  if (!have_ts || meta.transfer_syntax.empty()) {
    if (strict) return fail("Meta group has no transfer syntax");
    meta.transfer_syntax = std::string(uids::ExplicitVRLittleEndian);
  }
  return meta;
}

struct Body {
  std::string_view data;   // the data set's bytes, inflated if need be
  std::size_t start = 0;
  std::shared_ptr<const std::string> storage;
};

// A deflated data set, inflated once per read: the strict attempt and the
// tolerant one after it share it, and its failure.
struct Inflation {
  std::size_t from = 0;  // where the deflated stream starts in the input
  Result<std::shared_ptr<const std::string>> bytes;
  bool complete = false;  // the stream ended as a deflate stream ends
};

// The bytes a data set in `ts` is read from: the input itself, or its
// inflation for a deflated syntax (as much as inflates, unless strict).
Result<Body> data_set_body(std::string_view bytes, std::size_t pos, const TransferSyntax& ts, bool strict,
                           std::optional<Inflation>& memo) {
  if (!ts.deflated) return Body{bytes, pos, nullptr};
  if (!memo || memo->from != pos) {
    auto inflated = util::inflate_raw(bytes.substr(pos), kMaxInflatedSize);
    if (inflated)
      memo = Inflation{pos, std::make_shared<const std::string>(std::move(inflated->bytes)), inflated->complete};
    else
      memo = Inflation{pos, fail(std::move(inflated).error()), false};
  }
  if (!memo->bytes) return fail(memo->bytes.error());
  if (strict && !memo->complete) return fail("Deflated data set is damaged");
  return Body{**memo->bytes, 0, *memo->bytes};
}

}  // namespace

// Some writers declare an explicit VR syntax and write implicit VR (or name
// no syntax at all): when the first element carries no VR code where explicit
// VR puts one, read it as implicit VR little endian, as other readers do.
Encoding encoding_at(std::string_view data, std::size_t pos, const TransferSyntax& ts) {
  if (ts.explicit_vr && !ts.big_endian && data.size() >= pos + 8 &&
      !vr_from_chars(data[pos + 4], data[pos + 5])) {
    const std::uint16_t group = read_u16(data, pos, false);
    if (group != 0x0000 && group < 0xFFF0) return {false, false};
  }
  return {ts.explicit_vr, ts.big_endian};
}

namespace {

// Where a read that should end at `expected` did end. When the two agree the
// result is taken from `expected`, behind a branch the processor predicts:
// the next header, whose position no longer waits for the read before it,
// is then decoded while that read is still running. The empty asm keeps the
// compiler from folding the branch away.
inline std::size_t settle(std::size_t actual, std::size_t expected) {
  if (actual == expected) [[likely]] {
    asm volatile("" : "+r"(expected));
    return expected;
  }
  return actual;
}

// The letters of an explicit VR, read as one little-endian 16-bit word, to
// what a sweep asks of them (one load, where the letters table takes a
// range check, a multiply and a load).
enum : std::uint8_t { kIsVR = 1, kLongLength = 2, kIsSQ = 4 };
constexpr auto kVRFlags = [] {
  std::array<std::uint8_t, 1 << 16> flags{};
  for (std::size_t i = 0; i < detail::kVRCodes.size(); ++i) {
    const auto vr = static_cast<VR>(i);
    const std::string_view code = detail::kVRCodes[i];
    flags[static_cast<std::uint8_t>(code[0]) | static_cast<std::uint8_t>(code[1]) << 8] =
        kIsVR | (has_long_length(vr) ? kLongLength : 0) | (vr == VR::SQ ? kIsSQ : 0);
  }
  return flags;
}();

// A sweep over a sequence value that vouches for it: nothing but
// well-formed items and elements, each ending exactly where its length or
// its delimiter says, no sequence nested as deep as the decoder halts at,
// and nothing but plain values and sequences. The decoder's own pass over
// such a value meets no anomaly and ends where the sweep does, so it may
// jump there; on anything else (kUnvouched) it takes the value step by step.
// Passing over the thousands of items of a multi-frame header costs what
// this costs per header, so it asks each one as little as it can: a header
// or value that does not fit in its item is already cause to decline.
// Lengths are taken to be below 4 GiB - 1 apart from the undefined one,
// which the caller makes sure of by sweeping only data that is smaller.
// What a sweep gives when it cannot vouch for a value, and the end it is
// given for a value that ends at its delimiter.
constexpr std::size_t kUnvouched = static_cast<std::size_t>(-1);
constexpr std::size_t kToDelimiter = static_cast<std::size_t>(-2);

template <bool ExplicitVR, bool BigEndian>
class Sweep {
 public:
  explicit Sweep(std::string_view data) : data_(data) {}

  // Where the items from `pos` up to `end` (or their delimiter) end, given
  // the decoder's depth inside them.
  std::size_t items(std::size_t pos, std::size_t end, int depth) const {
    const std::size_t room = end == kToDelimiter ? data_.size() : end;
    for (;;) {
      if (room - pos < 8) return pos == room && end != kToDelimiter ? pos : kUnvouched;
      const Tag tag(read_u16(data_, pos, BigEndian), read_u16(data_, pos + 2, BigEndian));
      const std::uint32_t length = read_u32(data_, pos + 4, BigEndian);
      pos += 8;
      if (tag == tags::SequenceDelimitationItem) return end == kToDelimiter ? pos : kUnvouched;
      if (tag != tags::Item) return kUnvouched;
      if (length == kUndefinedLength) {
        pos = elements(pos, kToDelimiter, depth);
        if (pos > room) return kUnvouched;  // kUnvouched included
        continue;
      }
      if (length > room - pos) return kUnvouched;
      const std::size_t item_end = pos + length;
      // The next item starts at item_end, known before this one is swept.
      const std::size_t swept = elements(pos, item_end, depth);
      if (swept != item_end) return kUnvouched;
      pos = settle(swept, item_end);
    }
  }

 private:
  std::size_t elements(std::size_t pos, std::size_t end, int depth) const {
    const std::size_t room = end == kToDelimiter ? data_.size() : end;
    for (;;) {
      if (room - pos < 8) return pos == room && end != kToDelimiter ? pos : kUnvouched;
      Tag tag;
      std::uint32_t length;
      bool sequence;
      if constexpr (ExplicitVR && !BigEndian) {
        std::uint64_t word;
        std::memcpy(&word, data_.data() + pos, sizeof word);
        tag = Tag(static_cast<std::uint16_t>(word), static_cast<std::uint16_t>(word >> 16));
        if (is_item_tag(tag))
          return tag == tags::ItemDelimitationItem && end == kToDelimiter ? pos + 8 : kUnvouched;
        const std::uint8_t flags = kVRFlags[static_cast<std::uint16_t>(word >> 32)];
        if (!(flags & kIsVR)) return kUnvouched;
        if (flags & kLongLength) {
          if (room - pos < 12) return kUnvouched;
          length = read_u32(data_, pos + 8, false);
          pos += 12;
        } else {
          length = static_cast<std::uint32_t>(word >> 48);
          pos += 8;
        }
        sequence = flags & kIsSQ;
      } else {
        const auto h = decode_element_header(data_, pos, Encoding{ExplicitVR, BigEndian});
        if (!h) return kUnvouched;
        if (is_item_tag(h->tag))
          return h->tag == tags::ItemDelimitationItem && end == kToDelimiter ? pos + h->size : kUnvouched;
        if (h->size > room - pos) return kUnvouched;
        tag = h->tag;
        length = h->length;
        sequence = h->vr == VR::SQ;
        pos += h->size;
      }
      if (!sequence) {
        if (length > room - pos) return kUnvouched;  // an undefined length too
        pos += length;
        continue;
      }
      // The decoder halts on a sequence this deep, and reads an
      // undefined-length pixel data element as fragments.
      if (depth >= kMaxSequenceDepth) return kUnvouched;
      if (length == kUndefinedLength) {
        if (tag == tags::PixelData) return kUnvouched;
        pos = items(pos, kToDelimiter, depth + 1);
        if (pos > room) return kUnvouched;  // kUnvouched included
        continue;
      }
      if (length > room - pos) return kUnvouched;
      const std::size_t value_end = pos + length;
      const std::size_t swept = items(pos, value_end, depth + 1);
      if (swept != value_end) return kUnvouched;
      pos = settle(swept, value_end);
    }
  }

  const std::string_view data_;
};

template <bool ExplicitVR, bool BigEndian>
std::size_t sweep(std::string_view data, std::size_t pos, std::size_t end, int depth) {
  return Sweep<ExplicitVR, BigEndian>(data).items(pos, end, depth);
}

}  // namespace

KeepSet::KeepSet(std::vector<Tag> tags, std::vector<std::uint16_t> groups) : groups_(std::move(groups)) {
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  std::sort(groups_.begin(), groups_.end());
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * tags.size() + 1) ++bits;
  table_.assign(std::size_t{1} << bits, kEmpty);
  mask_ = table_.size() - 1;
  shift_ = 32 - bits;
  size_ = tags.size();
  for (Tag tag : tags) {
    const std::uint32_t v = tag.value();
    if (v == kEmpty) {
      keeps_empty_ = true;
      continue;
    }
    std::size_t i = slot(v);
    while (table_[i] != kEmpty) i = (i + 1) & mask_;
    table_[i] = v;
  }
}

bool KeepSet::in_groups(Tag tag) const {
  return std::binary_search(groups_.begin(), groups_.end(), tag.group);
}

void Decoder::anomaly(std::string what) {
  if (!strict_) return;
  if (error_.empty()) error_ = fmt::format("{} at offset {}", what, pos_);
  halted_ = true;
}

std::size_t Decoder::read_dataset(DataSet& into, std::size_t limit, bool until_item_delimiter) {
  return read_elements<true>(&into, limit, until_item_delimiter);
}

std::vector<DataSet> Decoder::parse_sequence_items(std::uint32_t length) {
  std::vector<DataSet> items;
  read_items<true>(length, &items);
  return items;
}

template <bool Keep>
std::size_t Decoder::read_elements(DataSet* into, std::size_t limit, bool until_item_delimiter) {
  if constexpr (Keep) {
    into->big_endian = enc_.big_endian;
    // Room for a typical header at the top, so that its element vector rarely
    // has to move. Items grow as they fill: a reserve per item would make a
    // run of empty items cost a hundred times its bytes.
    if (depth_ == 0) into->reserve(keep_ ? keep_->size() : 192);
  }
  std::size_t stored = 0;
  // The position lives in a register here, and in pos_ only around calls:
  // each element's header waits for the one before it, and a round trip
  // through memory would lengthen that wait.
  std::size_t pos = pos_;
  const std::size_t size = data_.size();
  while (!halted_ && (limit == kNoLimit || pos < limit)) {
    auto h = decode_element_header(data_, pos, enc_);
    if (!h) {
      pos_ = pos;
      // Running out of data exactly at the end of the top-level data set is
      // the normal end; anything else is damage.
      if (pos != size || until_item_delimiter || limit != kNoLimit) anomaly("Undecodable element header");
      return finish<Keep>(into, stored);
    }
    if (is_item_tag(h->tag)) {
      pos_ = pos;
      if (until_item_delimiter && h->tag == tags::ItemDelimitationItem) pos_ += h->size;
      else anomaly("Unexpected item tag");
      return finish<Keep>(into, stored);
    }
    pos += h->size;
    const bool undefined = h->length == kUndefinedLength;
    const bool pixel_fragments =
        undefined && (h->tag == tags::PixelData || h->vr == VR::OB || h->vr == VR::OW);
    const bool sequence =
        h->vr == VR::SQ || (undefined && !pixel_fragments && (!enc_.explicit_vr || h->vr == VR::UN));
    if (sequence && depth_ >= kMaxSequenceDepth) {
      pos_ = pos;
      anomaly("Sequences nested too deeply");
      halted_ = true;
      return finish<Keep>(into, stored);
    }
    if (!sequence && !pixel_fragments) {
      if (undefined) {
        pos_ = pos;
        anomaly("Undefined length on a value");  // unreadable: skip nothing, store nothing
        continue;
      }
      if (h->length > size - pos) {
        pos_ = pos;
        anomaly("Value runs past the end of the data");
        pos_ = size;
        return finish<Keep>(into, stored);
      }
    }
    ++stored;
    const std::size_t value_end = pos + h->length;  // where a defined-length value ends
    if (!sequence && !pixel_fragments) {
      if constexpr (Keep) {
        if (kept(h->tag)) into->append(h->tag, h->vr, h->length).value = Bytes(data_.substr(pos, h->length));
      }
      pos = value_end;
      continue;
    }
    pos_ = pos;
    // An undefined-length UN holds a sequence encoded in implicit VR little endian.
    const Encoding saved = enc_;
    if (sequence && h->vr == VR::UN) enc_ = Encoding{false, false};
    bool done = false;
    if constexpr (Keep) {
      if (kept(h->tag)) {
        // Built in place: nothing below touches `into` until the element is done.
        Element& e = into->append(h->tag, sequence ? VR::SQ : h->vr, h->length);
        if (!sequence) read_fragments<true>(&e.fragments);
        else if (keep_) pass_sequence(h->vr, h->length);
        else read_items<true>(h->length, &e.items);
        done = true;
      }
    }
    if (!done) {
      if (sequence) pass_sequence(h->vr, h->length);
      else read_fragments<false>(nullptr);
    }
    enc_ = saved;
    pos = sequence && !undefined ? settle(pos_, value_end) : pos_;
  }
  pos_ = pos;
  return finish<Keep>(into, stored);
}

void Decoder::pass_sequence(VR vr, std::uint32_t length) {
  const std::size_t size = data_.size();
  // A value found wanting is not swept again inside: each byte is looked at
  // twice at most.
  if (vr == VR::SQ && pos_ >= unswept_until_ && size < kUndefinedLength &&
      (length == kUndefinedLength || length <= size - pos_)) {
    const std::size_t end = length == kUndefinedLength ? kToDelimiter : pos_ + length;
    const std::size_t swept = !enc_.explicit_vr ? sweep<false, false>(data_, pos_, end, depth_ + 1)
                              : enc_.big_endian ? sweep<true, true>(data_, pos_, end, depth_ + 1)
                                                : sweep<true, false>(data_, pos_, end, depth_ + 1);
    if (swept != kUnvouched) {
      pos_ = swept;
      return;
    }
    unswept_until_ = length == kUndefinedLength ? size : pos_ + length;
  }
  read_items<false>(length, nullptr);
}

template <bool Keep>
std::size_t Decoder::finish(DataSet* into, std::size_t stored) {
  if constexpr (Keep) into->restore_order();
  return stored;
}

template <bool Keep>
void Decoder::read_items(std::uint32_t length, std::vector<DataSet>* items) {
  const std::size_t start = pos_;
  ++depth_;
  while (!halted_ && (length == kUndefinedLength || pos_ - start < length)) {
    const auto header = decode_item_header(data_, pos_, enc_.big_endian);
    if (!header) {
      anomaly("Truncated sequence");
      break;
    }
    const auto [tag, item_length] = *header;
    if (tag == tags::SequenceDelimitationItem) {
      pos_ += 8;
      break;
    }
    if (tag == tags::ItemDelimitationItem) {
      pos_ += 8;
      continue;
    }
    if (tag != tags::Item) {
      anomaly("Expected an item");
      break;
    }
    pos_ += 8;
    DataSet* item = nullptr;
    if constexpr (Keep) item = &items->emplace_back();
    if (item_length == kUndefinedLength) {
      read_elements<Keep>(item, kNoLimit, true);
    } else {
      const std::size_t end =
          item_length > data_.size() - pos_ ? data_.size() : pos_ + item_length;
      if (end != pos_ + item_length) anomaly("Item runs past the end of the data");
      read_elements<Keep>(item, end, false);
      if (pos_ != end) anomaly("Item length does not match its content");
      pos_ = settle(pos_, end);
    }
  }
  --depth_;
}

template <bool Keep>
void Decoder::read_fragments(std::vector<Bytes>* fragments) {
  while (!halted_) {
    const auto header = decode_item_header(data_, pos_, enc_.big_endian);
    if (!header) {
      anomaly("Truncated pixel data");
      break;
    }
    const auto [tag, n] = *header;
    if (tag == tags::SequenceDelimitationItem) {
      pos_ += 8;
      break;
    }
    if (tag != tags::Item || n == kUndefinedLength || n > data_.size() - pos_ - 8) {
      anomaly("Broken pixel data fragment");
      break;
    }
    if constexpr (Keep) fragments->emplace_back(data_.substr(pos_ + 8, n));
    pos_ += 8 + n;
  }
}

namespace {

// Tolerant read of the data set at the cursor; `detect` lets the data set's
// first element overrule an explicit VR syntax (see encoding_at); with
// `keep`, a light read that keeps only those top-level elements.
Result<RawDataSet> read_raw(Cursor& cursor, const TransferSyntax& ts, bool detect,
                            std::optional<Inflation>& memo, const KeepSet* keep = nullptr) {
  auto body = data_set_body(cursor.data, cursor.pos, ts, false, memo);
  if (!body) return fail(fmt::format("Failed to create decoder: {}", body.error()));
  const Encoding enc = detect ? encoding_at(body->data, body->start, ts)
                              : Encoding{ts.explicit_vr, ts.big_endian};
  Decoder decoder(body->data, body->start, enc);
  if (keep) decoder.keep_only(*keep);
  RawDataSet out;
  out.stored = decoder.read_dataset(out.dataset);
  out.storage = std::move(body->storage);
  cursor.pos = out.storage ? cursor.data.size() : decoder.position();
  return out;
}

}  // namespace

Result<RawDataSet> try_parse_raw_dicom(Cursor& cursor, const TransferSyntax& ts) {
  std::optional<Inflation> memo;
  return read_raw(cursor, ts, false, memo);
}

Result<FileMeta> parse_file_meta_group(Cursor& cursor) { return read_meta_group(cursor, false); }

Result<FileMeta> parse_file_meta_group_strict(Cursor& cursor) { return read_meta_group(cursor, true); }

Result<MetaPosition> parse_file_meta_and_get_ts_with_position(Cursor& cursor) {
  cursor.pos = kMetaStart;
  auto meta = parse_file_meta_group(cursor);
  if (!meta) return fail(meta.error());
  return MetaPosition{meta->transfer_syntax, cursor.pos};
}

namespace {

Result<FileObject> read_part10_strict(std::string_view bytes, std::optional<Inflation>& memo) {
  if (bytes.size() < kMetaStart || bytes.substr(kPreambleSize, 4) != "DICM")
    return fail("Missing DICM prefix");
  Cursor cursor{bytes, kMetaStart};
  FileObject file;
  file.meta = KIV_TRY(parse_file_meta_group_strict(cursor));
  const TransferSyntax* ts = lookup_transfer_syntax(file.meta.transfer_syntax);
  if (!ts) return fail("Unknown transfer syntax");
  auto body = KIV_TRY(data_set_body(bytes, cursor.pos, *ts, true, memo));
  Decoder decoder(body.data, body.start, encoding_at(body.data, body.start, *ts), true);
  decoder.read_dataset(file.dataset);
  if (!decoder.error().empty()) return fail(decoder.error());
  file.storage = std::move(body.storage);
  return file;
}

}  // namespace

Result<FileObject> read_part10_strict(std::string_view bytes) {
  std::optional<Inflation> memo;
  return read_part10_strict(bytes, memo);
}

namespace {

// from_reader_flexible, whole or (with `keep`) light.
Result<FileObject> read_flexible(std::string_view bytes, const KeepSet* keep) {
  // Shorter than a Part 10 header: readable only as a bare data set, which
  // can be that small.
  if (bytes.size() < kMetaStart && !validate_raw_dicom_start(bytes))
    return fail(fmt::format("Failed to read file header: unexpected end of data: needed {} bytes, got {}",
                            kMetaStart, bytes.size()));
  if (bytes.size() >= kMetaStart && bytes.substr(kPreambleSize, 4) == "DICM") {
    std::optional<Inflation> memo;
    // A light read goes straight to the tolerant reader: where the strict one
    // succeeds, it met no anomaly on the same path of the same decoder, and so
    // read the same data set. The two differ only on an empty data set, which
    // the strict reader accepts and the tolerant one refuses: that case is
    // left to the whole read below.
    if (!keep)
      if (auto strict = read_part10_strict(bytes, memo)) return strict;
    Cursor cursor{bytes, kMetaStart};
    FileObject file;
    if (auto meta = read_meta_group(cursor, false, keep != nullptr)) {
      file.meta = std::move(*meta);
    } else {
      file.meta = FileMeta{};
      file.meta.transfer_syntax = std::string(uids::ExplicitVRLittleEndian);
      cursor.pos = kMetaStart;
    }
    const TransferSyntax* ts = lookup_transfer_syntax(file.meta.transfer_syntax);
    if (!ts) return fail(fmt::format("Unknown transfer syntax: {}", file.meta.transfer_syntax));
    auto raw = read_raw(cursor, *ts, true, memo, keep);
    if (!raw) return fail(fmt::format("Failed to parse dataset: {}", raw.error()));
    if (raw->stored == 0) {
      if (keep) return read_flexible(bytes, nullptr);
      return fail("No elements found in dataset");
    }
    file.dataset = std::move(raw->dataset);
    file.storage = std::move(raw->storage);
    return file;
  }
  if (!validate_raw_dicom_start(bytes.substr(0, kMetaStart))) return fail(std::string(kNotDicom));

  std::optional<Inflation> no_memo;  // neither syntax of a bare data set is deflated
  FileObject file;
  Cursor implicit_cursor{bytes, 0};
  auto implicit = read_raw(implicit_cursor, implicit_vr_little_endian(), false, no_memo, keep);
  if (implicit && implicit->stored > 0) {
    file.meta.transfer_syntax = std::string(uids::ImplicitVRLittleEndian);
    file.dataset = std::move(implicit->dataset);
    return file;
  }
  Cursor explicit_cursor{bytes, 0};
  auto explicit_ = read_raw(explicit_cursor, explicit_vr_little_endian(), false, no_memo, keep);
  if (!explicit_)
    return fail(fmt::format("Failed to parse with both Implicit and Explicit VR: {}", explicit_.error()));
  file.meta.transfer_syntax = std::string(uids::ExplicitVRLittleEndian);
  file.dataset = std::move(explicit_->dataset);
  return file;
}

}  // namespace

Result<FileObject> from_reader_flexible(std::string_view bytes) { return read_flexible(bytes, nullptr); }

Result<FileObject> from_reader_flexible_keeping(std::string_view bytes, const KeepSet& keep) {
  return read_flexible(bytes, &keep);
}

}  // namespace kiv::dicom
