/*
 * Converts named DicomValues into a dicom::CreateMapping, keeping their names and order. A visitor
 * maps each value to a PrimitiveValue, and a single Unsupported value makes the whole conversion
 * return nullopt.
 */
#include "kiv/header/create_from_values.hpp"

namespace kiv::header {

std::optional<dicom::CreateMapping> to_create_mapping(
    const std::vector<std::pair<std::string, DicomValue>>& values) {
  using dicom::PrimitiveValue;
  using Texts = std::vector<std::string>;
  dicom::CreateMapping mapping;
  mapping.reserve(values.size());
  for (const auto& [name, value] : values) {
    struct Visitor {
      // Single numbers and single texts become one-element lists, so every PrimitiveValue here
      // holds a list.
      std::optional<PrimitiveValue> operator()(std::int64_t v) const { return PrimitiveValue{std::vector{v}}; }
      std::optional<PrimitiveValue> operator()(double v) const { return PrimitiveValue{std::vector{v}}; }
      std::optional<PrimitiveValue> operator()(const std::string& v) const { return PrimitiveValue{Texts{v}}; }
      std::optional<PrimitiveValue> operator()(const Texts& v) const { return PrimitiveValue{v}; }
      std::optional<PrimitiveValue> operator()(const std::vector<std::int64_t>& v) const { return PrimitiveValue{v}; }
      std::optional<PrimitiveValue> operator()(const std::vector<double>& v) const { return PrimitiveValue{v}; }
      // Null is written as one empty text rather than left out, so the name still appears in the
      // mapping.
      std::optional<PrimitiveValue> operator()(Null) const { return PrimitiveValue{Texts{""}}; }
      std::optional<PrimitiveValue> operator()(const Unsupported&) const { return std::nullopt; }
    };
    auto primitive = std::visit(Visitor{}, value.storage());
    if (!primitive) return std::nullopt;
    mapping.emplace_back(name, dicom::CreateDicomValue{std::move(*primitive)});
  }
  return mapping;
}

}  // namespace kiv::header
