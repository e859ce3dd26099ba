#include "kiv/dicom/writer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kiv/dicom/reader.hpp"
#include "kiv/util/inflate.hpp"

namespace kiv::dicom {
namespace {

constexpr std::uint16_t kMaxShortLength = 0xFFFF;

// Width of the units whose byte order follows the transfer syntax; 0 for
// values that are byte streams or text. AT is a pair of 16-bit values.
unsigned swap_width(VR vr) {
  if (vr == VR::AT) return 2;
  const unsigned width = binary_value_size(vr);
  return width >= 2 ? width : 0;
}

// Where encoded bytes go: a buffer of the right size, or nowhere, when the
// encoder only counts how many there will be. Both run the same code, so
// the count is exact.
class Output {
 public:
  explicit Output(char* data) : data_(data) {}
  // Into pieces: long values are borrowed, the rest goes to `pieces->made`.
  explicit Output(Part10Pieces* pieces, std::size_t at) : data_(nullptr), pieces_(pieces), size_(at) {}
  std::size_t size() const { return size_; }
  void append(std::string_view bytes) {
    if (pieces_) return gather(bytes);
    if (data_ && !bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void push(char c) {
    if (pieces_) return gather(std::string_view(&c, 1));
    if (data_) data_[size_] = c;
    ++size_;
  }
  // `bytes` with each unit of `width` bytes reversed.
  void append_swapped(std::string_view bytes, unsigned width) {
    if (pieces_) {
      std::string swapped(bytes);
      Output(swapped.data()).append_swapped(bytes, width);
      return made(swapped);
    }
    if (data_)
      for (std::size_t at = 0; at + width <= bytes.size(); at += width)
        for (unsigned k = 0; k < width; ++k) data_[size_ + at + k] = bytes[at + width - 1 - k];
    // A trailing part shorter than a unit goes as it is.
    const std::size_t whole = bytes.size() / width * width;
    if (data_ && whole < bytes.size()) std::memcpy(data_ + size_ + whole, bytes.data() + whole, bytes.size() - whole);
    size_ += bytes.size();
  }
  void patch(std::size_t at, const char (&bytes)[4]) {
    if (data_) std::memcpy(data_ + at, bytes, 4);
    if (!pieces_) return;
    // The patched bytes are the writer's own, in one piece made before.
    auto& list = pieces_->pieces;
    auto piece = std::upper_bound(list.begin(), list.end(), at, [](std::size_t a, const auto& p) { return a < p.at; });
    if (piece == list.begin()) return;
    --piece;
    if (!piece->borrowed && at + 4 <= piece->at + piece->size)
      std::memcpy(pieces_->made.data() + piece->offset + (at - piece->at), bytes, 4);
  }

 private:
  void gather(std::string_view bytes) {
    if (bytes.size() < Part10Pieces::kBorrowAt) return made(bytes);
    pieces_->pieces.push_back({size_, bytes.size(), bytes.data(), 0});
    size_ += bytes.size();
  }
  void made(std::string_view bytes) {
    if (bytes.empty()) return;
    auto& list = pieces_->pieces;
    if (list.empty() || list.back().borrowed) list.push_back({size_, 0, nullptr, pieces_->made.size()});
    pieces_->made.append(bytes);
    list.back().size += bytes.size();
    size_ += bytes.size();
  }

  char* data_;
  Part10Pieces* pieces_ = nullptr;
  std::size_t size_ = 0;
};

void append_u16(Output& out, std::uint16_t v, bool big_endian) {
  const char high = static_cast<char>(v >> 8), low = static_cast<char>(v & 0xFF);
  out.push(big_endian ? high : low);
  out.push(big_endian ? low : high);
}

void append_u32(Output& out, std::uint32_t v, bool big_endian) {
  const auto high = static_cast<std::uint16_t>(v >> 16), low = static_cast<std::uint16_t>(v);
  append_u16(out, big_endian ? high : low, big_endian);
  append_u16(out, big_endian ? low : high, big_endian);
}

char padding_for(VR vr) {
  if (vr == VR::UI) return '\0';
  return is_text(vr) ? ' ' : '\0';
}

// Encodes data sets into one output in one transfer syntax encoding.
class Encoder {
 public:
  Encoder(Output& out, bool explicit_vr, bool big_endian)
      : out_(out), explicit_vr_(explicit_vr), big_endian_(big_endian) {}

  Result<void> dataset(const DataSet& ds, bool top_level) {
    // Group lengths are recomputed: sequences and padding may change the
    // size of their group. `length_at` is where the open one's value sits.
    std::size_t length_at = kNone;
    std::uint16_t length_group = 0;
    for (const Element& e : ds.elements()) {
      // The meta group is written from the file meta alone; a stray group
      // 0002 element at the top would be read back as part of it.
      if (top_level && e.tag.group == 0x0002) continue;
      if (length_at != kNone && e.tag.group != length_group) {
        patch_u32(length_at, out_.size() - length_at - 4);
        length_at = kNone;
      }
      if (e.is_sequence()) {
        KIV_CHECK(sequence(e));
      } else if (e.is_encapsulated()) {
        fragments(e, ds.big_endian);
      } else {
        KIV_CHECK(primitive(e, ds.big_endian));
        if (e.tag.is_group_length() && e.vr == VR::UL && e.value.size() == 4) {
          length_at = out_.size() - 4;
          length_group = e.tag.group;
        }
      }
    }
    if (length_at != kNone) patch_u32(length_at, out_.size() - length_at - 4);
    return {};
  }

  // A short value given as text or bytes, padded to even length with `pad`.
  void element(Tag t, VR vr, std::string_view bytes, char pad) {
    header(t, vr, static_cast<std::uint32_t>(bytes.size() + bytes.size() % 2));
    value(bytes, 0, big_endian_, pad);
  }

 private:
  void u16(std::uint16_t v) { append_u16(out_, v, big_endian_); }
  void u32(std::uint32_t v) { append_u32(out_, v, big_endian_); }
  void patch_u32(std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    char bytes[4];
    for (unsigned k = 0; k < 4; ++k) bytes[k] = static_cast<char>(v >> (8 * (big_endian_ ? 3 - k : k)));
    out_.patch(at, bytes);
  }
  void tag(Tag t) {
    u16(t.group);
    u16(t.element);
  }

  void header(Tag t, VR vr, std::uint32_t length) {
    tag(t);
    if (!explicit_vr_) return u32(length);
    // A value too long for the 16-bit length of its VR goes out as UN, which
    // takes a 32-bit length.
    if (!has_long_length(vr) && length != kUndefinedLength && length > kMaxShortLength) vr = VR::UN;
    out_.append(vr_code(vr));
    if (has_long_length(vr)) {
      u16(0);
      u32(length);
    } else {
      u16(static_cast<std::uint16_t>(length));
    }
  }

  void item_header(Tag t, std::uint32_t length) {
    tag(t);
    u32(length);
  }

  // Bytes as read when nothing has to change; otherwise swapped to the
  // output byte order and padded to even length.
  void value(std::string_view bytes, unsigned width, bool source_big_endian, char pad) {
    if (width != 0 && source_big_endian != big_endian_) out_.append_swapped(bytes, width);
    else out_.append(bytes);
    if (bytes.size() % 2) out_.push(pad);
  }

  Result<void> primitive(const Element& e, bool source_big_endian) {
    // Lengths are always even: an odd value gets one byte of padding.
    const std::size_t padded = e.value.size() + e.value.size() % 2;
    if (padded >= kUndefinedLength)
      return fail(fmt::format("Value of {} is too long to write", to_string(e.tag)));
    header(e.tag, e.vr, static_cast<std::uint32_t>(padded));
    value(e.value.view(), swap_width(e.vr), source_big_endian, padding_for(e.vr));
    return {};
  }

  // Undefined lengths throughout: no lengths to compute, and valid however
  // the items change.
  Result<void> sequence(const Element& e) {
    header(e.tag, VR::SQ, kUndefinedLength);
    for (const DataSet& item : e.items) {
      item_header(tags::Item, kUndefinedLength);
      KIV_CHECK(dataset(item, false));
      item_header(tags::ItemDelimitationItem, 0);
    }
    item_header(tags::SequenceDelimitationItem, 0);
    return {};
  }

  // Files carry encapsulated pixel data as OB or OW; keep which, and make
  // anything else the OB that fragments are.
  void fragments(const Element& e, bool source_big_endian) {
    header(e.tag, e.vr == VR::OW ? VR::OW : VR::OB, kUndefinedLength);
    for (std::size_t i = 0; i < e.fragments.size(); ++i) {
      const Bytes& fragment = e.fragments[i];
      item_header(tags::Item, static_cast<std::uint32_t>(fragment.size() + fragment.size() % 2));
      // The offset table holds 32-bit values; the fragments are byte streams.
      value(fragment.view(), i == 0 ? 4 : 0, source_big_endian, '\0');
    }
    item_header(tags::SequenceDelimitationItem, 0);
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Output& out_;
  bool explicit_vr_;
  bool big_endian_;
};

// The meta group into `out`.
void encode_meta_group(const FileMeta& meta, Output& out) {
  // Meta values have 16-bit lengths, padding included.
  auto uid = [](std::string_view v) { return v.substr(0, kMaxShortLength - 1); };
  auto body = [&](Output& to) {
    Encoder e(to, true, false);
    e.element(Tag(0x0002, 0x0001), VR::OB, std::string_view("\x00\x01", 2), '\0');
    // The SOP class and instance go out even when empty: readers that demand
    // a complete meta group look for their presence.
    e.element(tags::MediaStorageSOPClassUID, VR::UI, uid(meta.media_storage_sop_class_uid), '\0');
    e.element(tags::MediaStorageSOPInstanceUID, VR::UI, uid(meta.media_storage_sop_instance_uid), '\0');
    e.element(tags::TransferSyntaxUID, VR::UI, uid(meta.transfer_syntax), '\0');
    e.element(tags::ImplementationClassUID, VR::UI,
              meta.implementation_class_uid.empty() ? kImplementationClassUID : uid(meta.implementation_class_uid),
              '\0');
    e.element(tags::ImplementationVersionName, VR::SH,
              meta.implementation_version_name.empty() ? kImplementationVersionName
                                                       : uid(meta.implementation_version_name),
              ' ');
  };
  Output counted(nullptr);
  body(counted);
  char length[4];
  for (unsigned k = 0; k < 4; ++k) length[k] = static_cast<char>(counted.size() >> (8 * k));
  Encoder(out, true, false).element(tags::FileMetaInformationGroupLength, VR::UL, std::string_view(length, 4), '\0');
  body(out);
}

// The data set in `ts`; deflated syntaxes are left to the caller.
Result<void> encode_dataset(const DataSet& dataset, const TransferSyntax& ts, Output& out) {
  Encoder encoder(out, ts.explicit_vr || ts.deflated, ts.big_endian && !ts.deflated);
  return encoder.dataset(dataset, true);
}

Result<std::string> encoded(const DataSet& dataset, const TransferSyntax& ts) {
  Output counter(nullptr);
  KIV_CHECK(encode_dataset(dataset, ts, counter));
  std::string out(counter.size(), '\0');
  Output writer(out.data());
  KIV_CHECK(encode_dataset(dataset, ts, writer));
  return out;
}

}  // namespace

std::string write_meta_group(const FileMeta& meta) {
  Output counter(nullptr);
  encode_meta_group(meta, counter);
  std::string out(counter.size(), '\0');
  Output writer(out.data());
  encode_meta_group(meta, writer);
  return out;
}

Result<std::string> write_dataset(const DataSet& dataset, const TransferSyntax& ts) {
  std::string out = KIV_TRY(encoded(dataset, ts));
  // A deflated syntax compresses the explicit VR little endian encoding.
  if (!ts.deflated) return out;
  return util::deflate_raw(out);
}

Result<Part10Writer> Part10Writer::prepare(const FileMeta& meta, const DataSet& dataset) {
  const TransferSyntax* ts = lookup_transfer_syntax(meta.transfer_syntax);
  if (!ts) return fail(fmt::format("Unknown transfer syntax: {}", meta.transfer_syntax));
  Part10Writer w(meta, dataset, *ts);
  Output head(nullptr);
  encode_meta_group(meta, head);
  w.head_size_ = kPreambleSize + 4 + head.size();
  if (ts->deflated) {
    w.deflated_ = KIV_TRY(write_dataset(dataset, *ts));
    w.size_ = w.head_size_ + w.deflated_->size();
    return w;
  }
  Output body(nullptr);
  KIV_CHECK(encode_dataset(dataset, *ts, body));
  w.size_ = w.head_size_ + body.size();
  return w;
}

void Part10Writer::write(char* out) const {
  std::memset(out, 0, kPreambleSize);
  std::memcpy(out + kPreambleSize, "DICM", 4);
  Output head(out + kPreambleSize + 4);
  encode_meta_group(meta_, head);
  if (deflated_) {
    std::memcpy(out + head_size_, deflated_->data(), deflated_->size());
    return;
  }
  Output body(out + head_size_);
  // Measured by prepare(): the same data set encodes the same way again.
  (void)encode_dataset(dataset_, ts_, body);
}

void Part10Writer::gather(Part10Pieces& out) const {
  Output pieces(&out, 0);
  pieces.append(std::string(kPreambleSize, '\0'));
  pieces.append("DICM");
  encode_meta_group(meta_, pieces);
  if (deflated_) return pieces.append(*deflated_);
  // Measured by prepare(): the same data set encodes the same way again.
  (void)encode_dataset(dataset_, ts_, pieces);
}

std::string Part10Pieces::joined() const {
  std::string out;
  out.reserve(size());
  for (const Piece& piece : pieces) out.append(bytes_of(piece));
  return out;
}

Result<std::string> write_part10(const FileMeta& meta, const DataSet& dataset) {
  const Part10Writer writer = KIV_TRY(Part10Writer::prepare(meta, dataset));
  std::string out(writer.size(), '\0');
  writer.write(out.data());
  return out;
}

}  // namespace kiv::dicom
