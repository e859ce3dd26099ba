// New names for de-identified files, and which files a section is for.
//
//   // filenames: [{input-regex: '^(?P<stem>.+)\.dcm$', output: '{stem}_{PatientID}.dcm'}]
//   auto name = deid::rename_file(section, "/data/scan01.dcm", bytes);
//   // Result<optional<string>>: "scan01_P123.dcm"; nullopt when no rule matches
//   deid::matches_file_filter(section.file_filter, {}, "a/b/x.dcm");   // true for ['*.dcm']
//   deid::is_dcm_filename("1.2.840.113619.2");                         // true
//
// Only a name is computed; nothing is read from or written to disk. A value
// filled into a name never brings "/", "\", NUL or another control character
// with it: those become "_", so a header value cannot move the file elsewhere.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/deid/profile.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/result.hpp"

namespace kiv::deid {

// Capture-group name → the text the group matched.
using TemplateVariables = std::map<std::string, std::string, std::less<>>;

// The part of a path that rules and filters look at: its last component,
// skipping empty and "." ones ("a/b/" and "a/b/." give "b"); the whole text
// when that component is ".." or there is none.
std::string_view filename_subject(std::string_view path);

// `text` with every "{name}" filled, in the order the placeholders appear:
// from `variables` when it has the name, otherwise from the data set's
// top-level element that the name identifies (keyword, tag, private tag).
// Each filling replaces every occurrence in the text built so far. Fails with
// "Template substitution failed: {}", the problems joined by "; ".
Result<std::string> substitute_template(std::string_view text, const TemplateVariables& variables,
                                        const dicom::DataSet& dataset);

// The name the first rule whose input-regex finds a match in the subject
// gives; nullopt without rules or when none matches. The bytes are read only
// once a rule matches.
Result<std::optional<std::string>> rename_file(const DicomSectionV1& section,
                                               std::string_view filename, std::string_view bytes);

// Whether a section's file filter takes the file: some pattern matches the
// whole subject. Without a filter the fallback list decides, and an empty
// fallback takes every file. Patterns that are not globs match nothing.
bool matches_file_filter(const std::optional<std::vector<std::string>>& patterns,
                         const std::vector<std::string>& fallback, std::string_view filename);

// Names that DICOM files usually have: digits only, a dotted numeric
// identifier (five or more parts, optionally after a short letter prefix),
// or a name ending in .dcm, .dicom or .ima, in any case; never a path.
const util::Regex& DCM_FILENAME_REGEX();
bool is_dcm_filename(std::string_view name);

}  // namespace kiv::deid
