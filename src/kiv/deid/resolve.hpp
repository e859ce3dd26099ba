// Which elements a field entry acts on: its selector (a `name` in the field
// path grammar, or a `regex` over the data set's path listing) resolved
// against one data set into field paths.
//
//   deid::PathListing listing(dataset);                  // computed on first use
//   auto paths = deid::resolve_field_paths(dataset, selector, /*recurse=*/true, listing);
//   // "PatientID" with recurse: [PatientID], [OtherPatientIDsSequence, 0, PatientID], ...
//
// A profile resolves the same selectors on every file: PreparedSelector does
// the part that does not depend on the file (parsing the name, compiling the
// regex) once.
//
//   const deid::PreparedSelector prepared(selector);
//   auto paths = prepared.resolve(dataset, /*recurse=*/true, listing);
#pragma once

#include <optional>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/deid/field_action.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/field_path.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// The texts of every element's path (keyword paths, then hex paths), built
// once, when first asked for. The data set must not change in between.
class PathListing {
 public:
  explicit PathListing(const dicom::DataSet& dataset) : dataset_(dataset) {}
  const std::vector<std::string>& paths() const;

  // The parsed paths of the listing whose last "."-separated segment is
  // `segment` (a keyword, or eight lower-case hex digits), in listing order:
  // what a search of paths() would give, found without writing the texts.
  std::vector<dicom::FieldPath> ending_with(std::string_view segment) const;

  // False when no listing path can end in `tag`'s keyword or hex text: no
  // element has the tag or a keyword standing for it.
  bool may_end_with(dicom::Tag tag) const;

 private:
  // One element as the listing reaches it: its step (the tag its path text
  // names, and the item it lies in) below its parent, an earlier node.
  struct Node {
    dicom::Tag tag;
    std::uint32_t parent;  // kTop at the top level
    std::uint32_t item;
  };
  static constexpr std::uint32_t kTop = 0xFFFFFFFF;
  struct Index {
    std::vector<Node> keyword_nodes, hex_nodes;              // in listing order
    std::vector<std::pair<std::string_view, std::uint32_t>> by_keyword;  // sorted
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_tag;         // sorted
    std::vector<std::uint32_t> node_tags;  // of both lists, sorted
  };
  const Index& index() const;
  static dicom::FieldPath path_of(const std::vector<Node>& nodes, std::uint32_t at);

  const dicom::DataSet& dataset_;
  mutable std::optional<std::vector<std::string>> paths_;
  mutable std::optional<Index> index_;
};

// The parsed paths of every listing path in which `pattern` finds a match,
// in listing order. "Invalid regex '{}': {}" when it does not compile; a
// search that hits the backtracking limit counts as no match.
Result<std::vector<dicom::FieldPath>> execute_regex_search(std::string_view pattern, const PathListing& listing);

// A selector made ready for resolution against any number of data sets;
// resolve() gives what resolve_field_paths would, errors included, in the
// same order.
class PreparedSelector {
 public:
  explicit PreparedSelector(const FieldSelector& selector);
  Result<std::vector<dicom::FieldPath>> resolve(const dicom::DataSet& dataset, bool recurse,
                                                const PathListing& listing) const;
  // A name (not a regex or a repeating group) parsed, whatever the data
  // set: its path or why it does not parse; nullptr for other selectors.
  const Result<dicom::FieldPath>* name_path() const { return kind_ == Kind::Name ? &path_ : nullptr; }

 private:
  enum class Kind { Nothing, Regex, Repeater, Name };
  Kind kind_ = Kind::Nothing;
  std::string text_;                    // the regex or the name as written
  std::optional<util::Regex> regex_;    // Regex: compiled, when it compiles
  std::string compile_error_;           // Regex: why it does not
  std::string repeater_;                // Repeater: "60XX3000"
  Result<dicom::FieldPath> path_;       // Name: the parsed name, or why it does not parse
};

// A regex selector searches the listing; a repeating-group name ("60xx3000")
// matches the listing's hex paths; any other name is parsed. With `recurse`,
// a single-step name also finds the element wherever it is nested: a private
// tag inside any sequence item, a keyword or hex tag as the last segment of
// any listing path.
Result<std::vector<dicom::FieldPath>> resolve_field_paths(const dicom::DataSet& dataset,
                                                          const FieldSelector& selector, bool recurse,
                                                          const PathListing& listing);

}  // namespace kiv::deid
