#include "kiv/dicom/create_dcm.hpp"

#include <fmt/format.h>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/dicom/writer.hpp"
#include "kiv/util/text.hpp"

namespace kiv::dicom {
namespace {

// The dictionary's VR when it names exactly one; UN when the tag is unknown
// or its VR depends on context ("US or SS").
VR dictionary_vr(Tag tag) {
  const DictionaryEntry* entry = lookup_tag(tag);
  if (entry == nullptr || entry->vr.size() != 2) return VR::UN;
  return vr_from_code(entry->vr).value_or(VR::UN);
}

// UN holds bytes as given: text goes in as its own bytes.
Result<Bytes> encode(const PrimitiveValue& value, VR vr) {
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value); texts && vr == VR::UN) {
    std::string out;
    for (std::size_t i = 0; i < texts->size(); ++i) {
      if (i) out += '\\';
      out += (*texts)[i];
    }
    if (out.size() % 2) out += ' ';
    return Bytes(std::move(out));
  }
  auto bytes = encode_value(value, vr, false);
  if (!bytes) return fail(fmt::format("Write error: {}", bytes.error()));
  return bytes;
}

}  // namespace

FileMeta created_file_meta() {
  FileMeta meta;
  meta.media_storage_sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
  meta.media_storage_sop_instance_uid = "1.2.3.4.5.6.7.8.9";
  meta.transfer_syntax = std::string(uids::ExplicitVRLittleEndian);
  meta.implementation_class_uid = "1.2.3.4.5.6.7.8.9.10";
  meta.implementation_version_name = std::string(kImplementationVersionName);
  return meta;
}

Result<void> insert_tags(DataSet& dataset, const CreateMapping& mapping) {
  for (const auto& [name, entry] : mapping) {
    auto tag = parse_tag_text(name);
    if (!tag) tag = tag_of_keyword(name);
    if (!tag) return fail(fmt::format("Invalid tag: {}", name));
    Element e;
    e.tag = *tag;
    if (const auto* plain = std::get_if<PrimitiveValue>(&entry.value)) {
      e.vr = dictionary_vr(*tag);
      e.value = KIV_TRY(encode(*plain, e.vr));
    } else if (const auto* typed = std::get_if<TypedValue>(&entry.value)) {
      e.vr = typed->vr;
      e.value = KIV_TRY(encode(typed->value, e.vr));
    } else {
      e.vr = VR::SQ;
      for (const CreateMapping& item : std::get<std::vector<CreateMapping>>(entry.value)) {
        DataSet nested;
        KIV_CHECK(insert_tags(nested, item));
        e.items.push_back(std::move(nested));
      }
    }
    e.length = e.vr == VR::SQ ? kUndefinedLength : static_cast<std::uint32_t>(e.value.size());
    dataset.put(std::move(e));
  }
  return {};
}

Result<std::string> create_dcm_as_bytes(const CreateMapping& mapping) {
  DataSet dataset;
  KIV_CHECK(insert_tags(dataset, mapping));
  // The meta names the SOP class and instance the values give, so that it
  // agrees with the data set and created files do not share one instance.
  FileMeta meta = created_file_meta();
  constexpr Tag kSOPClassUID{0x0008, 0x0016}, kSOPInstanceUID{0x0008, 0x0018};
  if (const Element* e = dataset.find(kSOPClassUID); e && !e->is_sequence())
    meta.media_storage_sop_class_uid = std::string(util::trim_trailing_padding(e->value.view()));
  if (const Element* e = dataset.find(kSOPInstanceUID); e && !e->is_sequence())
    meta.media_storage_sop_instance_uid = std::string(util::trim_trailing_padding(e->value.view()));
  return write_part10(meta, dataset);
}

}  // namespace kiv::dicom
