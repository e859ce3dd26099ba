// Raw deflate (RFC 1951, no zlib header), as deflated transfer syntaxes use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kiv/util/result.hpp"

namespace kiv::util {

struct Inflated {
  std::string bytes;
  bool complete = false;  // false when the stream was cut short or damaged
};

// Inflates as much of `compressed` as decodes; the output grows with what the
// stream actually produces, never with a declared size. A stream that would
// inflate past `max_size` bytes fails with "Deflated data inflates past {}
// bytes": a kilobyte of deflate can claim a megabyte, so without a bound a
// small file could ask for any amount of memory.
Result<Inflated> inflate_raw(std::string_view compressed, std::size_t max_size);

// Raw deflate of `bytes` at the default level.
Result<std::string> deflate_raw(std::string_view bytes);

}  // namespace kiv::util
