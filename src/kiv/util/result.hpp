// Errors are values: every fallible operation of the core returns Result<T>,
// holding either the value or the message text that explains the failure.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kiv {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failure branch: `return fail("Invalid tag name: x");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kiv

// Evaluates `expr` (a Result); on failure returns its error from the enclosing
// function, otherwise yields the value. GCC/Clang statement expression.
#define KIV_TRY(expr)                                                  \
  ({                                                                   \
    auto&& kiv_try_result_ = (expr);                                   \
    if (!kiv_try_result_)                                              \
      return std::unexpected<std::string>(std::move(kiv_try_result_).error()); \
    std::move(*kiv_try_result_);                                       \
  })

// KIV_TRY for a Result<void>: returns its error from the enclosing function.
#define KIV_CHECK(expr)                                                          \
  do {                                                                           \
    auto&& kiv_check_result_ = (expr);                                           \
    if (!kiv_check_result_)                                                      \
      return std::unexpected<std::string>(std::move(kiv_check_result_).error()); \
  } while (0)
