// Errors are values. Every fallible operation of the core returns a
// std::expected: Result<T> when the failure is a message and nothing more,
// or std::expected<T, E> with a small error struct when callers decide on
// what failed (OpenError's error number, ScanError's "need more data",
// YamlError's place in the document). Nothing is thrown across the API.
//
//   Result<Tag> parse(std::string_view text) {
//     if (text.empty()) return fail("Invalid tag name: ");
//     auto number = KIV_TRY(parse_hex(text));   // returns its error if it failed
//     ...
//   }
//
// Results must be looked at: dropping one is a compile warning.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kiv {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using std::expected<T, std::string>::expected;
  Result(std::expected<T, std::string> other) : std::expected<T, std::string>(std::move(other)) {}
};

// Shorthand for the failure branch: `return fail("Invalid tag name: x");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kiv

// Evaluates `expr` (any std::expected); on failure returns its error from the
// enclosing function, otherwise yields the value. GCC/Clang statement
// expression.
#define KIV_TRY(expr)                                              \
  ({                                                               \
    auto&& kiv_try_result_ = (expr);                               \
    if (!kiv_try_result_) return std::unexpected(std::move(kiv_try_result_).error()); \
    std::move(*kiv_try_result_);                                   \
  })

// KIV_TRY for a result without a value: returns its error, if any.
#define KIV_CHECK(expr)                                                            \
  do {                                                                             \
    auto&& kiv_check_result_ = (expr);                                             \
    if (!kiv_check_result_) return std::unexpected(std::move(kiv_check_result_).error()); \
  } while (0)
