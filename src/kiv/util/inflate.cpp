/*
 * Raw deflate in both directions over zlib with a negative window size, so no zlib header or
 * trailer is read or written. inflate_raw feeds the whole input once and drains the output through
 * a 64 KiB stack buffer until the stream ends, stalls or fails, checking the size cap before each
 * append. deflate_raw compresses in one Z_FINISH call into a buffer sized up front.
 */
#include "kiv/util/inflate.hpp"

#include <zlib.h>

#include <fmt/format.h>

namespace kiv::util {

Result<Inflated> inflate_raw(std::string_view compressed, std::size_t max_size) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("inflateInit2 failed");
  Inflated out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  char chunk[64 * 1024];
  int rc = Z_OK;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - zs.avail_out;
    // Written as a subtraction so that the sum cannot overflow; out.bytes.size() never exceeds
    // max_size, so the right side never wraps.
    if (produced > max_size - out.bytes.size()) {
      inflateEnd(&zs);
      return fail(fmt::format("Deflated data inflates past {} bytes", max_size));
    }
    out.bytes.append(chunk, produced);
  } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
  out.complete = rc == Z_STREAM_END;
  inflateEnd(&zs);
  return out;
}

Result<std::string> deflate_raw(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("deflateInit2 failed");
  // deflateBound is large enough for one Z_FINISH call to finish the stream, so no output loop is
  // needed.
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // total_out is the number of bytes deflate wrote into the sized buffer.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail(fmt::format("deflate failed ({})", rc));
  return out;
}

}  // namespace kiv::util
