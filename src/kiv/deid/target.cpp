#include "kiv/deid/target.hpp"

#include <fmt/format.h>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/private_dictionary.hpp"
#include "kiv/header/element_value.hpp"

namespace kiv::deid {

using dicom::PrivateTag;
using dicom::Tag;
using dicom::VR;

std::string target_text(const FieldTarget& target) {
  if (const auto* tag = std::get_if<Tag>(&target)) return dicom::to_string(*tag);
  if (const auto* priv = std::get_if<PrivateTag>(&target)) return dicom::to_string(*priv);
  if (const auto* index = std::get_if<dicom::Index>(&target)) return fmt::format("{}", index->value);
  return "*";
}

Result<std::optional<Tag>> resolve_tag(const dicom::DataSet& dataset, const FieldTarget& target) {
  if (const auto* tag = std::get_if<Tag>(&target)) return std::optional<Tag>(*tag);
  const auto* priv = std::get_if<PrivateTag>(&target);
  if (!priv) return fail("Nested item must be a tag");
  auto tag = dataset.private_tag(priv->group, priv->creator, priv->element);
  if (tag && !dataset.find(*tag)) tag.reset();
  return tag;
}

Result<VR> resolve_vr(const FieldTarget& target) {
  if (const auto* tag = std::get_if<Tag>(&target)) {
    const dicom::DictionaryEntry* entry = dicom::lookup_tag(*tag);
    if (!entry) return VR::UN;
    const std::string_view vr = entry->vr;
    // The choices ("US or SS", "OB or OW", the lookup tables' "US or OW")
    // depend on other elements; take the unsigned or the word form.
    if (vr.size() > 2) return vr.find("OW") != std::string_view::npos ? VR::OW : VR::US;
    return dicom::vr_from_code(vr).value_or(VR::UN);
  }
  if (const auto* priv = std::get_if<PrivateTag>(&target)) {
    if (auto vr = dicom::get_private_tag_vr(priv->group, priv->element, priv->creator)) return *vr;
    return fail("Could not resolve VR for private tag");
  }
  return fail("Item must be a tag");
}

Result<std::optional<TargetValue>> read_target(const dicom::DataSet& dataset, const FieldTarget& target) {
  const std::optional<Tag> tag = KIV_TRY(resolve_tag(dataset, target));
  if (!tag) return std::optional<TargetValue>();
  const dicom::Element* element = dataset.find(*tag);
  if (!element) return std::optional<TargetValue>();
  auto value = header::get_dcm_value(dataset, *tag);
  if (!value) return fail(fmt::format("{}: {}", target_text(target), value.error()));
  if (value->kind() == header::DicomValue::Kind::Null) return std::optional<TargetValue>();
  return std::optional<TargetValue>(TargetValue{*tag, element->vr, std::move(*value)});
}

Result<void> put_value(dicom::DataSet& dataset, Tag tag, VR vr, const dicom::PrimitiveValue& value) {
  dicom::Element element;
  element.tag = tag;
  element.vr = vr;
  const auto* texts = std::get_if<std::vector<std::string>>(&value);
  const bool empty = texts && (texts->empty() || (texts->size() == 1 && texts->front().empty()));
  if (vr == VR::SQ) {
    // Text in a sequence's place would make the file unreadable; the empty
    // value leaves a sequence without items.
    if (!empty) return fail("Cannot encode a value as SQ");
    dataset.put(std::move(element));
    return {};
  }
  // A text under a binary VR (a private OB element, say) keeps its bytes as
  // the toolkit would store a string; AT texts still name tags.
  const VR encode_as = texts && !dicom::is_text(vr) && vr != VR::AT ? VR::UN : vr;
  element.value = KIV_TRY(dicom::encode_value(value, encode_as, dataset.big_endian));
  element.length = static_cast<std::uint32_t>(element.value.size());
  dataset.put(std::move(element));
  return {};
}

}  // namespace kiv::deid
