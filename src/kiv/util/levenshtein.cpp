#include "kiv/util/levenshtein.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "kiv/util/text.hpp"

namespace kiv::util {
namespace {

// Code points of `s`; an invalid byte equals no character but itself.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = next_utf8_char(s, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

}  // namespace

std::size_t levenshtein(std::string_view a, std::string_view b) {
  return levenshtein(a, b, std::max(a.size(), b.size()));
}

std::size_t levenshtein(std::string_view a, std::string_view b, std::size_t limit) {
  const std::vector<char32_t> x = code_points(a);
  const std::vector<char32_t> y = code_points(b);
  // Every path pays at least the difference in length.
  if (std::max(x.size(), y.size()) - std::min(x.size(), y.size()) > limit) return limit + 1;
  // One row of the classic table: row[j] is the distance between the
  // prefix of x read so far and the first j characters of y.
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 0; j < y.size(); ++j) {
      const std::size_t above = row[j + 1];
      const std::size_t substitute = diagonal + (x[i] == y[j] ? 0 : 1);
      row[j + 1] = std::min({above + 1, row[j] + 1, substitute});
      diagonal = above;
    }
    // Distances never shrink from one row to the next one's minimum.
    if (*std::min_element(row.begin(), row.end()) > limit) return limit + 1;
  }
  return std::min(row[y.size()], limit + 1);
}

}  // namespace kiv::util
