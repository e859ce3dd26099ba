#include "kiv/dicom/un_sequence.hpp"

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/reader.hpp"

namespace kiv::dicom {
namespace {

bool listed_as_sequence(Tag tag) {
  if (tag.is_private()) return false;
  const DictionaryEntry* entry = lookup_tag(tag);
  return entry != nullptr && entry->vr == "SQ";
}

void decode_at(DataSet& dataset, int depth) {
  if (depth >= kMaxSequenceDepth) return;
  for (Element& e : dataset.elements()) {
    if (e.vr == VR::UN && !e.value.empty() && e.length != kUndefinedLength && listed_as_sequence(e.tag)) {
      const std::string_view bytes = e.value.view();
      Decoder decoder(bytes, 0, Encoding{false, false}, /*strict=*/true);
      std::vector<DataSet> items = decoder.parse_sequence_items(static_cast<std::uint32_t>(bytes.size()));
      if (!decoder.error().empty() || decoder.halted() || decoder.position() != bytes.size()) continue;
      e.vr = VR::SQ;
      e.length = kUndefinedLength;
      e.items = std::move(items);
      // The items borrow from the bytes: a value the element owns stays with
      // it (a sequence's value is never written), one borrowed from the
      // input can go.
      if (!e.value.owned()) e.value = Bytes();
    }
    if (e.is_sequence())
      for (DataSet& item : e.items) decode_at(item, depth + 1);
  }
}

}  // namespace

void decode_un_sequences(DataSet& dataset) { decode_at(dataset, 0); }

}  // namespace kiv::dicom
