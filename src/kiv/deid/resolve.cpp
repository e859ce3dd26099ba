/*
 * Turns field selectors into the parsed field paths they act on in one data set. PathListing
 * caches two things built from the data set it refers to: the full list of path texts, which regex
 * and repeating-group selectors search, and an Index of nodes that lets a recursive name find
 * every path ending in a keyword or eight-digit hex tag without writing any texts.
 * PreparedSelector sorts a selector into one of four kinds (nothing, regex, repeating group or
 * name) once, and resolve() applies that kind to each data set. Both caches are mutable and filled
 * on first use, so the data set must not change while a listing is in use.
 */
#include "kiv/deid/resolve.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv/dicom/dictionary.hpp"
#include "kiv/dicom/field_paths.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/text.hpp"

namespace kiv::deid {
namespace {

using dicom::FieldPath;

// Stops at the first text that does not parse and returns its error through KIV_TRY; otherwise the
// output keeps the order of the input.
Result<std::vector<FieldPath>> parse_all(std::span<const std::string_view> texts) {
  std::vector<FieldPath> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) out.push_back(KIV_TRY(dicom::parse_nested_field(text)));
  return out;
}

// The parsed listing paths that `matches`, in listing order.
template <class Matches>
Result<std::vector<FieldPath>> parse_matching(const PathListing& listing, const Matches& matches) {
  // The views point into listing.paths(), which stays cached for the listing's lifetime.
  std::vector<std::string_view> matching;
  for (const std::string& path : listing.paths())
    if (matches(path)) matching.push_back(path);
  return parse_all(matching);
}

// "(0010,0010)" and "( 0010 , 0010 )" as a whole name are "00100010".
std::string rewrite_whole_tuple(std::string_view name) {
  // Only a name whose whole trimmed text is a tuple is rewritten; a name with a tuple in just one
  // of its steps passes through unchanged.
  const std::string_view trimmed = util::trim(name);
  if (trimmed.starts_with('(') && dicom::DICOM_TAG_TUPLE_RE().full_match(trimmed)) return dicom::rewrite_tag_tuple(name);
  return std::string(name);
}

// Only a name with "xx" in it can name a repeating group.
bool may_be_repeater(std::string_view name) {
  // A cheap check before repeater_tag. For example, "60xx3000" is true at i = 3, while "PatientID"
  // is false.
  for (std::size_t i = 1; i < name.size(); ++i)
    if ((name[i] == 'x' || name[i] == 'X') && (name[i - 1] == 'x' || name[i - 1] == 'X')) return true;
  return false;
}

}  // namespace

const std::vector<std::string>& PathListing::paths() const {
  // Built on the first call; later calls return the cached vector.
  if (!paths_) paths_ = dicom::get_all_field_paths(dataset_);
  return *paths_;
}

const PathListing::Index& PathListing::index() const {
  if (index_) return *index_;
  // The Index is emplaced before it is filled, so the lambdas below push straight into the cached
  // object.
  Index& index = index_.emplace();
  // The keyword listing: elements with a standard keyword, sorted by it at
  // each level, a path text naming the tag the keyword stands for.
  auto keywords = [&](auto& self, const dicom::DataSet& ds, std::uint32_t parent, std::uint32_t item) -> void {
    struct Named {
      std::string_view keyword;
      const dicom::Element* element;
    };
    std::vector<Named> named;
    for (const dicom::Element& e : ds.elements()) {
      const dicom::DictionaryEntry* entry = dicom::lookup_tag(e.tag);
      if (entry && !entry->keyword.empty()) named.push_back({entry->keyword, &e});
    }
    std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.keyword < b.keyword; });
    for (const auto& [keyword, e] : named) {
      // `at` is the index the node is about to take; its children get it as their parent, so every
      // parent comes before its children in the node vector.
      const auto at = static_cast<std::uint32_t>(index.keyword_nodes.size());
      index.keyword_nodes.push_back({dicom::tag_of_keyword(keyword).value_or(e->tag), parent, item});
      index.by_keyword.emplace_back(keyword, at);
      if (e->is_sequence())
        for (std::size_t i = 0; i < e->items.size(); ++i) self(self, e->items[i], at, static_cast<std::uint32_t>(i));
    }
  };
  // Lists every element in data set order, with nested items included, under its own tag.
  auto hex = [&](auto& self, const dicom::DataSet& ds, std::uint32_t parent, std::uint32_t item) -> void {
    for (const dicom::Element& e : ds.elements()) {
      const auto at = static_cast<std::uint32_t>(index.hex_nodes.size());
      index.hex_nodes.push_back({e.tag, parent, item});
      index.by_tag.emplace_back(e.tag.value(), at);
      if (e.is_sequence())
        for (std::size_t i = 0; i < e.items.size(); ++i) self(self, e.items[i], at, static_cast<std::uint32_t>(i));
    }
  };
  // Top-level nodes get kTop as their parent; their item value, 0, is never read.
  keywords(keywords, dataset_, kTop, 0);
  hex(hex, dataset_, kTop, 0);
  // Pairs sort by key and then by node index. Since node indices rise in listing order, equal keys
  // keep listing order, which is the order ending_with promises.
  std::sort(index.by_keyword.begin(), index.by_keyword.end());
  std::sort(index.by_tag.begin(), index.by_tag.end());
  // Tags from both node lists are merged, so may_end_with answers for either the keyword form or
  // the hex form. Duplicates stay in, which binary_search tolerates.
  for (const auto* nodes : {&index.keyword_nodes, &index.hex_nodes})
    for (const Node& node : *nodes) index.node_tags.push_back(node.tag.value());
  std::sort(index.node_tags.begin(), index.node_tags.end());
  return index;
}

// A node at depth d needs 1 + 2d steps: one tag per level and an index between each level and its
// parent. For example, PatientID in item 3 of Seq2, which is in item 0 of Seq, gives 5 steps,
// filled from the back as [Seq, 0, Seq2, 3, PatientID].
dicom::FieldPath PathListing::path_of(const std::vector<Node>& nodes, std::uint32_t at) {
  std::size_t steps = 1;
  for (std::uint32_t n = at; nodes[n].parent != kTop; n = nodes[n].parent) steps += 2;
  // The Tag() filler is overwritten at every position by the loop below.
  dicom::FieldPath path(steps, dicom::NestedItem(dicom::Tag()));
  for (std::uint32_t n = at;; n = nodes[n].parent) {
    path[--steps] = nodes[n].tag;
    if (nodes[n].parent == kTop) break;
    path[--steps] = dicom::Index{nodes[n].item};
  }
  return path;
}

bool PathListing::may_end_with(dicom::Tag tag) const {
  const Index& idx = index();
  return std::binary_search(idx.node_tags.begin(), idx.node_tags.end(), tag.value());
}

std::vector<FieldPath> PathListing::ending_with(std::string_view segment) const {
  std::vector<FieldPath> out;
  const Index& idx = index();
  // Only lower-case hex counts. "0010ABCD" goes to the keyword search instead and finds nothing
  // unless some keyword is spelled that way.
  const bool hex = segment.size() == 8 && std::all_of(segment.begin(), segment.end(), [](char c) {
    return util::is_ascii_digit(c) || (c >= 'a' && c <= 'f');
  });
  if (hex) {
    std::uint32_t value = 0;
    // Each digit shifts in four bits. For example, "00100010" gives 0x00100010.
    for (char c : segment) value = value << 4 | static_cast<std::uint32_t>(util::is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
    // The comparator looks only at `.first`, so the 0 in the probe pair plays no part.
    auto [first, last] = std::equal_range(idx.by_tag.begin(), idx.by_tag.end(), std::pair<std::uint32_t, std::uint32_t>(value, 0),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = first; it != last; ++it) out.push_back(path_of(idx.hex_nodes, it->second));
    return out;
  }
  auto [first, last] = std::equal_range(idx.by_keyword.begin(), idx.by_keyword.end(),
                                        std::pair<std::string_view, std::uint32_t>(segment, 0),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = first; it != last; ++it) out.push_back(path_of(idx.keyword_nodes, it->second));
  return out;
}

// Uses search rather than a full match, so the pattern may match anywhere in a path text.
Result<std::vector<FieldPath>> execute_regex_search(std::string_view pattern, const PathListing& listing) {
  auto re = util::Regex::compile(pattern);
  if (!re) return fail(fmt::format("Invalid regex '{}': {}", pattern, re.error()));
  return parse_matching(listing, [&](std::string_view path) { return re->search(path); });
}

namespace {

// What the repeater's regex, "^60[0-9A-Fa-f]{2}3000$" (or ".*..." anywhere),
// finds in a listing path, without running it.
bool repeater_matches(std::string_view tag, std::string_view path, bool anywhere) {
  // With `anywhere`, the tag text only has to end the path; without it, the whole path must equal
  // the tag text. Each 'X' in `tag` accepts any hex digit of either case. For example, "60XX3000"
  // matches the tail "60023000".
  if (path.size() < tag.size() || (!anywhere && path.size() != tag.size())) return false;
  const std::string_view tail = path.substr(path.size() - tag.size());
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tail[i];
    if (tag[i] == 'X' ? !util::is_ascii_hex_digit(c) : c != tag[i]) return false;
  }
  return true;
}

}  // namespace

// path_ starts as an empty path so that non-name kinds still hold a value. A selector with neither
// a regex nor a name stays Nothing, and a regex wins over a name.
PreparedSelector::PreparedSelector(const FieldSelector& selector) : path_(FieldPath{}) {
  if (selector.regex) {
    kind_ = Kind::Regex;
    text_ = *selector.regex;
    // A bad regex is not reported here; its message is kept and returned by every resolve().
    if (auto re = util::Regex::compile(text_)) regex_ = std::move(*re);
    else compile_error_ = fmt::format("Invalid regex '{}': {}", text_, re.error());
    return;
  }
  if (!selector.name) return;
  text_ = *selector.name;
  // A name containing "xx" that repeater_tag rejects falls through and is parsed as an ordinary
  // name.
  if (may_be_repeater(text_))
    if (auto tag = dicom::repeater_tag(text_)) {
      kind_ = Kind::Repeater;
      repeater_ = std::move(*tag);
      return;
    }
  kind_ = Kind::Name;
  // A parse failure is kept in path_ and given back on each resolve().
  path_ = dicom::parse_nested_field(rewrite_whole_tuple(text_));
}

Result<std::vector<FieldPath>> PreparedSelector::resolve(const dicom::DataSet& dataset, bool recurse,
                                                         const PathListing& listing) const {
  switch (kind_) {
    case Kind::Nothing:
      return std::vector<FieldPath>{};
    case Kind::Regex: {
      // The recursion check comes before the compile error, so a bad regex used with recurse
      // reports the recursion error.
      if (recurse) return fail("Sequence recursion is not supported when an explicit regex is specified.");
      if (!regex_) return fail(compile_error_);
      return parse_matching(listing, [&](std::string_view path) { return regex_->search(path); });
    }
    case Kind::Repeater:
      // With recurse, the repeating group matches at the end of any listing path; without it, only
      // a top-level path equal to the tag text matches.
      return parse_matching(listing, [&](std::string_view path) { return repeater_matches(repeater_, path, recurse); });
    case Kind::Name:
      break;
  }
  if (!path_) return fail(path_.error());
  const FieldPath& path = *path_;
  // Only a single-step name can recurse.
  if (recurse && path.size() >= 2) return fail("Sequence recursion not supported for pre-nested fields");
  std::vector<FieldPath> out{path};
  // The name's own path always comes first, whether or not the data set holds it.
  if (!recurse) return out;
  // A public tag that no element has, either by keyword or by tag, cannot end any listing path, so
  // the search is skipped.
  if (const auto* tag = std::get_if<dicom::Tag>(&path.front()); tag && !listing.may_end_with(*tag)) return out;

  // A private tag has no such shortcut: its paths inside sequences come from
  // get_private_tag_in_sequences and are parsed, and any that fails to parse fails the whole
  // resolve.
  if (const auto* priv = std::get_if<dicom::PrivateTag>(&path.front())) {
    const std::vector<std::string> in_sequences =
        dicom::get_private_tag_in_sequences(dataset, priv->group, priv->element, priv->creator);
    const std::vector<std::string_view> texts(in_sequences.begin(), in_sequences.end());
    for (FieldPath& p : KIV_TRY(parse_all(texts))) out.push_back(std::move(p));
  }
  // "PatientID" ends "Seq.0.PatientID" but not "IssuerOfPatientID": the name
  // must be a whole last segment (a name with a "." in it ends none).
  for (FieldPath& p : listing.ending_with(text_)) out.push_back(std::move(p));
  return out;
}

Result<std::vector<FieldPath>> resolve_field_paths(const dicom::DataSet& dataset, const FieldSelector& selector,
                                                   bool recurse, const PathListing& listing) {
  // A fresh PreparedSelector is built on each call, so a regex is compiled every time; a caller
  // that repeats a selector can keep a PreparedSelector instead.
  return PreparedSelector(selector).resolve(dataset, recurse, listing);
}

}  // namespace kiv::deid
