// One file of a de-identification run, from disk to disk, its bytes never
// handed to the caller: read, de-identified with the context's profile
// (with the report's rows when asked), renamed by the profile's rules, and
// written to a new file. The pixel data is copied twice, as a copy of the
// file would be: read into memory, then written out from there.
//
//   deid::DeidReport rows;
//   auto name = context::deid_file(ctx, {"in/a/IMG1.dcm", "a/IMG1.dcm", "out/.stage/1", 0644}, &rows);
//   if (!name) name.error().step;   // which step failed: Read, Deid, Rename or Write
//   *name;                          // the new name, nullopt when no rule renamed it
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "kiv/context/context.hpp"
#include "kiv/deid/report.hpp"

namespace kiv::context {

struct DeidFileJob {
  std::string source;  // the file to read
  std::string name;    // its name as the profile's rules see it (relative path)
  std::string target;  // the new file; must not exist
  unsigned mode;       // of the new file, before the umask
};

struct DeidFileError {
  enum class Step { Read, Deid, Rename, Write };
  Step step;
  std::string message;  // the system's or the engine's text
};

// Rows, when `rows` is given, are ReportRows::Held: about elements the file
// holds. Nothing is written when a step before Write fails; a failed write
// leaves no file.
std::expected<std::optional<std::string>, DeidFileError> deid_file(const Context& context, const DeidFileJob& job,
                                                                   deid::DeidReport* rows);

}  // namespace kiv::context
