// Raw deflate (RFC 1951, no zlib header), as deflated transfer syntaxes use.
#pragma once

#include <string>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::util {

struct Inflated {
  std::string bytes;
  bool complete = false;  // false when the stream was cut short or damaged
};

// Inflates as much of `compressed` as decodes; the output grows with what the
// stream actually produces, never with a declared size.
Result<Inflated> inflate_raw(std::string_view compressed);

// Raw deflate of `bytes` at the default level.
Result<std::string> deflate_raw(std::string_view bytes);

}  // namespace kiv::util
