/*
 * Implements the single-element field actions. Each action locates its element through resolve_tag
 * or read_target and returns unchanged when nothing is found. Otherwise it writes new text through
 * put_text, which validates the text under the VR before storing it and prefixes any failure with
 * the tag. Hash, hashuid and jitter keep the element's VR; replace-with keeps it for an existing
 * element and uses resolve_vr when inserting.
 */
#include "kiv/deid/actions.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kiv/deid/hash.hpp"
#include "kiv/deid/jitter.hpp"
#include "kiv/deid/vr_value.hpp"
#include "kiv/util/float_text.hpp"

namespace kiv::deid {
namespace {

using dicom::Tag;
using dicom::VR;

// This is the digest length apply_hash keeps: the hex digest is cut to its first 16 characters.
constexpr std::size_t kHashLength = 16;

std::string wrap(Tag tag, const std::string& message) {
  return fmt::format("{}: {}", dicom::to_string(tag), message);
}

// Converts `text` under `vr` and puts it as element `tag`; a conversion
// failure is named by `shown`.
Result<void> put_text(dicom::DataSet& dataset, Tag tag, VR vr, std::string_view text, const std::string& shown) {
  auto value = validate_vr_value(vr, text);
  if (!value) return fail(fmt::format("{}: {}", shown, value.error()));
  auto put = put_value(dataset, tag, vr, *value);
  if (!put) return fail(fmt::format("{}: {}", shown, put.error()));
  return {};
}

// The jitter result as the VR's text: whole numbers for IS, UL and US (held
// to the unsigned VRs' ranges), the shortest round-trip text otherwise.
std::string jitter_text(double x, VR vr, JitterType type) {
  if (vr != VR::IS && vr != VR::UL && vr != VR::US) return util::float_text(x);
  // Float jitter is floored first, so 7.9 becomes 7; other types reach the formatting unfloored,
  // where {:.0f} rounds to the nearest whole number.
  if (type == JitterType::Float) x = std::floor(x);
  if (vr == VR::UL) x = std::clamp(x, 0.0, 4294967295.0);
  if (vr == VR::US) x = std::clamp(x, 0.0, 65535.0);
  // A NaN passes both clamps unchanged, and an infinity passes unclamped for IS; such values are
  // written as float_text gives them rather than through {:.0f}.
  if (!std::isfinite(x)) return util::float_text(x);
  return fmt::format("{:.0f}", x + 0.0);  // + 0.0: no "-0"
}

}  // namespace

Result<void> apply_remove(dicom::DataSet& dataset, const FieldTarget& target) {
  // KIV_TRY passes on a lookup failure, while a target that resolves to no tag is simply left
  // alone.
  const std::optional<Tag> tag = KIV_TRY(resolve_tag(dataset, target));
  if (tag) dataset.remove(*tag);
  return {};
}

Result<void> apply_replace_with(dicom::DataSet& dataset, const FieldTarget& target, std::string_view text,
                                bool insert) {
  const std::optional<Tag> tag = KIV_TRY(resolve_tag(dataset, target));
  // A tag was resolved: an existing element keeps its own VR, and a missing one is inserted only
  // when allowed, under resolve_vr's VR.
  if (tag) {
    if (const dicom::Element* element = dataset.find(*tag))
      return put_text(dataset, *tag, element->vr, text, dicom::to_string(*tag));
    if (!insert) return {};
    auto vr = resolve_vr(target);
    if (!vr) return fail(wrap(*tag, vr.error()));
    return put_text(dataset, *tag, *vr, text, dicom::to_string(*tag));
  }
  if (!insert) return {};
  // A private element whose creator or element is absent: written into the
  // creator's block, which is reserved in a free slot when there is none.
  const auto& priv = std::get<dicom::PrivateTag>(target);
  const std::string shown = dicom::to_string(priv);
  auto vr = resolve_vr(target);
  if (!vr) return fail(fmt::format("{}: {}", shown, vr.error()));
  auto value = validate_vr_value(*vr, text);
  if (!value) return fail(fmt::format("{}: {}", shown, value.error()));
  // The reserved block becomes the high byte of the element number: for example, block 0x10 with
  // element 0x02 gives 0x1002.
  const std::uint8_t block = KIV_TRY(dataset.reserve_private_block(priv.group, priv.creator));
  const Tag private_tag(priv.group, static_cast<std::uint16_t>(block << 8 | priv.element));
  auto put = put_value(dataset, private_tag, *vr, *value);
  if (!put) return fail(fmt::format("{}: {}", shown, put.error()));
  return {};
}

Result<void> apply_hash(dicom::DataSet& dataset, const FieldTarget& target, const std::optional<std::string>& salt) {
  const auto found = KIV_TRY(read_target(dataset, target));
  if (!found) return {};
  // The value is hashed in its text form, and only the first kHashLength hex characters are
  // written back under the element's own VR.
  const std::string digest = hash(found->value.to_text(), "hex", salt).substr(0, kHashLength);
  return put_text(dataset, found->tag, found->vr, digest, dicom::to_string(found->tag));
}

Result<void> apply_hash_uid(dicom::DataSet& dataset, const FieldTarget& target, const UidHashSettings& settings) {
  const auto found = KIV_TRY(read_target(dataset, target));
  if (!found) return {};
  const std::string uid = KIV_TRY(hash_uid(found->value.to_text(), settings.prefix_fields, settings.suffix_fields,
                                           settings.numeric_name, settings.salt));
  return put_text(dataset, found->tag, found->vr, uid, dicom::to_string(found->tag));
}

Result<void> apply_jitter(dicom::DataSet& dataset, const FieldTarget& target, const JitterSettings& settings) {
  const auto found = KIV_TRY(read_target(dataset, target));
  if (!found) return {};
  double number = 0;
  // Integers are widened to double and doubles are used as they are; any other value kind fails
  // with the tag named in the message.
  if (const auto* i = found->value.get_if<std::int64_t>()) number = static_cast<double>(*i);
  else if (const auto* f = found->value.get_if<double>()) number = *f;
  else return fail(fmt::format("{}: Unsupported value type for jittering", dicom::to_string(found->tag)));
  const double result = KIV_TRY(jitter(number, to_string(settings.type), settings.min, settings.max, settings.range));
  return put_text(dataset, found->tag, found->vr, jitter_text(result, found->vr, settings.type),
                  dicom::to_string(found->tag));
}

}  // namespace kiv::deid
