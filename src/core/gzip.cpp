#include "core/gzip.h"

#include <zlib.h>

#include <fmt/format.h>

namespace lk {
namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's way of asking for a gzip wrapper
constexpr int kDefaultLevel = 6;
constexpr int kMemLevel = 8;
constexpr int kUnknownOs = 255;

std::string zlib_error(const z_stream& z, int code) {
  return fmt::format("gzip: {}", z.msg != nullptr ? z.msg : zError(code));
}

}  // namespace

Result<std::string> gzip_compress(std::string_view data) {
  z_stream z{};
  if (int rc = deflateInit2(&z, kDefaultLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return fail(zlib_error(z, rc));
  gz_header header{};  // no name, no comment, time 0
  header.os = kUnknownOs;
  deflateSetHeader(&z, &header);

  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) {
    std::string error = zlib_error(z, rc);
    deflateEnd(&z);
    return fail(error);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Result<std::string> gzip_decompress(std::string_view data, std::size_t max_output) {
  z_stream z{};
  if (int rc = inflateInit2(&z, kGzipWindow); rc != Z_OK) return fail(zlib_error(z, rc));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());

  std::string out;
  char chunk[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > max_output) {
      inflateEnd(&z);
      return fail(fmt::format("gzip: more than {} bytes", max_output));
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      std::string error = rc == Z_BUF_ERROR ? std::string("gzip: the data is cut short") : zlib_error(z, rc);
      inflateEnd(&z);
      return fail(error);
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace lk
