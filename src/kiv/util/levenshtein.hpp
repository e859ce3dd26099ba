// Edit distance between two texts, counted in Unicode characters: inserting,
// deleting or substituting one character costs 1 (no transpositions).
//
//   util::levenshtein("jiter-unit", "jitter-unit");   // 1
//   util::levenshtein("é", "e");                       // 1, not 2
//   util::levenshtein("unknown-key", "salt", 2);       // 3: more than 2
#pragma once

#include <cstddef>
#include <string_view>

namespace kiv::util {

// Bytes that are not valid UTF-8 count as one character each.
std::size_t levenshtein(std::string_view a, std::string_view b);

// The distance when it is at most `limit`, else limit + 1, found without
// finishing the table once every path costs more: for picking suggestions
// among many keys, where only near ones matter.
std::size_t levenshtein(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace kiv::util
