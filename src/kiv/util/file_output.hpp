// A new file written whole from pieces in order, with writev: created (an
// existing file is never opened), written, closed; removed again when any
// step fails, so that no part of a file is left behind.
//
//   std::vector<std::string_view> pieces = {header, pixels};
//   KIV_CHECK(util::write_new_file("out/.stage/00000001", 0644, pieces));
//   // "File exists", "No space left on device", ...: the system's text
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::util {

Result<void> write_new_file(const std::string& path, unsigned mode, std::span<const std::string_view> pieces);

}  // namespace kiv::util
