/*
 * Renders a DicomValue as text. A visitor picks the form for each alternative, and every list
 * alternative goes through list_text, so all lists share one bracketed, comma-separated shape.
 */
#include "kiv/header/dicom_value.hpp"

#include <fmt/format.h>

#include "kiv/util/float_text.hpp"

namespace kiv::header {
namespace {

// Lists of any length are bracketed: an empty list gives "[]" and a single item "[A]", unlike the
// single alternatives.
template <class T, class Append>
std::string list_text(const std::vector<T>& items, Append append) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append(out, items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string DicomValue::to_text() const {
  struct Visitor {
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return util::float_text(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const std::vector<std::string>& v) const {
      return list_text(v, [](std::string& o, const std::string& s) { o += s; });
    }
    std::string operator()(const std::vector<std::int64_t>& v) const {
      return list_text(v, [](std::string& o, std::int64_t i) { o += std::to_string(i); });
    }
    std::string operator()(const std::vector<double>& v) const {
      return list_text(v, [](std::string& o, double d) { util::append_float_text(o, d); });
    }
    // Null has the empty text, so by text alone it cannot be told apart from an empty Str.
    std::string operator()(Null) const { return {}; }
    std::string operator()(const Unsupported& u) const { return fmt::format("Unsupported({})", u.reason); }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace kiv::header
