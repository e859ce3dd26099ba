/*
 * Keeps a data set's elements in a vector sorted by tag, so find, put, remove and the
 * private-block helpers all locate tags by bisection. Readers may instead append() elements in
 * stream order and call restore_order() once at the end, which sorts them and drops duplicates;
 * until then the bisections can miss. Private blocks are found among the creator elements
 * (gggg,0010)..(gggg,00FF), which sit together in that sorted order.
 */
#include "kiv/dicom/dataset.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv/util/text.hpp"

namespace kiv::dicom {
// Takes the first element whose tag is not below `tag`, then checks that it is equal; an absent
// tag falls between its neighbours and yields nullptr.
const Element* DataSet::find(Tag tag) const {
  auto it = std::lower_bound(elements_.begin(), elements_.end(), tag,
                             [](const Element& e, Tag t) { return e.tag < t; });
  return it != elements_.end() && it->tag == tag ? &*it : nullptr;
}

Element* DataSet::find(Tag tag) {
  // Shares the const lookup; removing constness is sound because this object is itself non-const.
  return const_cast<Element*>(static_cast<const DataSet*>(this)->find(tag));
}

void DataSet::put(Element element) {
  // Readers append in increasing tag order; keep that path cheap.
  if (elements_.empty() || elements_.back().tag < element.tag) {
    elements_.push_back(std::move(element));
    return;
  }
  // Reached when the new tag is not above the last one: an equal tag is overwritten in place,
  // otherwise the element goes before the first greater tag, shifting the tail.
  auto it = std::lower_bound(elements_.begin(), elements_.end(), element.tag,
                             [](const Element& e, Tag t) { return e.tag < t; });
  if (it != elements_.end() && it->tag == element.tag)
    *it = std::move(element);
  else
    elements_.insert(it, std::move(element));
}

Element& DataSet::append(Tag tag, VR vr, std::uint32_t length) {
  // An equal tag also sets the flag, so duplicates are left for restore_order() to resolve.
  if (!elements_.empty() && !(elements_.back().tag < tag)) unordered_ = true;
  Element& e = elements_.emplace_back();
  e.tag = tag;
  e.vr = vr;
  e.length = length;
  return e;
}

void DataSet::restore_order() {
  if (!unordered_) return;
  unordered_ = false;
  // The stable sort keeps equal tags in append order, which lets the loop below pick the last one
  // read: tags read as 0010, 0020, 0010' sort to 0010, 0010', 0020 and keep 0010', 0020.
  std::stable_sort(elements_.begin(), elements_.end(), [](const Element& a, const Element& b) { return a.tag < b.tag; });
  // Of each run of equal tags keep the last, the one read last.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i + 1 < elements_.size() && elements_[i + 1].tag == elements_[i].tag) continue;
    // Moves each survivor to the front; the skipped entries are overwritten here or erased below.
    if (kept != i) elements_[kept] = std::move(elements_[i]);
    ++kept;
  }
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(kept), elements_.end());
}

bool DataSet::remove(Tag tag) {
  auto it = std::lower_bound(elements_.begin(), elements_.end(), tag,
                             [](const Element& e, Tag t) { return e.tag < t; });
  if (it == elements_.end() || it->tag != tag) return false;
  elements_.erase(it);
  return true;
}

std::optional<Tag> DataSet::private_tag(std::uint16_t group, std::string_view creator,
                                        std::uint8_t element_byte) const {
  if ((group & 1) == 0) return std::nullopt;
  // The creators of a group lie together, (gggg,0010) to (gggg,00FF).
  auto it = std::lower_bound(elements_.begin(), elements_.end(), Tag(group, 0x0010),
                             [](const Element& e, Tag t) { return e.tag < t; });
  // The creator's element number is the block number, so a creator at (0019,0010) with
  // element_byte 0x0C names (0019,100C).
  for (; it != elements_.end() && it->tag <= Tag(group, 0x00FF); ++it)
    if (util::trim_trailing_padding(it->value.view()) == creator)
      return Tag(group, static_cast<std::uint16_t>(it->tag.element << 8 | element_byte));
  return std::nullopt;
}

Result<std::uint8_t> DataSet::reserve_private_block(std::uint16_t group, std::string_view creator) {
  if ((group & 1) == 0) return fail(fmt::format("Cannot reserve a private block in even group {:04X}", group));
  std::optional<std::uint16_t> free;
  // The 16-bit counter lets the loop end after 0xFF. The whole range is scanned, so a block this
  // creator already holds is returned even when a lower slot is free.
  for (std::uint16_t block = 0x10; block <= 0xFF; ++block) {
    const Element* e = find(Tag(group, block));
    if (!e) {
      if (!free) free = block;
      continue;
    }
    if (util::trim_trailing_padding(e->value.view()) == creator) return static_cast<std::uint8_t>(block);
  }
  if (!free) return fail(fmt::format("No free private creator slot in group {:04X}", group));
  std::string value(creator);
  // Pads the value to even length with a space, so "ACM" is stored as "ACM " with length 4; the
  // lookups strip such padding before comparing.
  if (value.size() % 2) value += ' ';
  Element e;
  e.tag = Tag(group, *free);
  e.vr = VR::LO;
  e.length = static_cast<std::uint32_t>(value.size());
  e.value = Bytes(std::move(value));
  put(std::move(e));
  return static_cast<std::uint8_t>(*free);
}

}  // namespace kiv::dicom
