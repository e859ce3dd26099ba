// DicomValue: the one value type through which the system sees the content
// of an element, with its text form.
//
//   DicomValue v = DicomValue::float_list({1.0, 0.5});
//   v.to_text();  // "[1, 0.5]"
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kiv::header {

struct Null {
  friend bool operator==(Null, Null) = default;
};
struct Unsupported {
  std::string reason;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

class DicomValue {
 public:
  // Alternatives in the order of the variants: Int, Float, Str, StrList,
  // IntList, FloatList, Null, Unsupported.
  using Storage = std::variant<std::int64_t, double, std::string, std::vector<std::string>,
                               std::vector<std::int64_t>, std::vector<double>, Null, Unsupported>;
  enum class Kind { Int, Float, Str, StrList, IntList, FloatList, Null, Unsupported };

  DicomValue() : v_(Null{}) {}
  explicit DicomValue(Storage v) : v_(std::move(v)) {}

  static DicomValue integer(std::int64_t v) { return DicomValue(Storage(v)); }
  static DicomValue floating(double v) { return DicomValue(Storage(v)); }
  static DicomValue str(std::string v) { return DicomValue(Storage(std::move(v))); }
  static DicomValue str_list(std::vector<std::string> v) { return DicomValue(Storage(std::move(v))); }
  static DicomValue int_list(std::vector<std::int64_t> v) { return DicomValue(Storage(std::move(v))); }
  static DicomValue float_list(std::vector<double> v) { return DicomValue(Storage(std::move(v))); }
  static DicomValue null() { return DicomValue(); }
  static DicomValue unsupported(std::string why) { return DicomValue(Storage(Unsupported{std::move(why)})); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Storage& storage() const { return v_; }
  template <class T> const T* get_if() const { return std::get_if<T>(&v_); }

  // "-12", "0.5", the text, "[A, B]", "[1, 2]", "[1, 0.5]", "", "Unsupported(why)".
  std::string to_text() const;

  friend bool operator==(const DicomValue&, const DicomValue&) = default;

 private:
  Storage v_;
};

}  // namespace kiv::header
