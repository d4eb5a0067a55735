/*
 * Builds a whole ZIP archive in memory from the entries in the order given. Each entry's local
 * header and data go straight into the output, while its central directory record is collected
 * separately and appended after all entries, followed by the end record that points to it. One
 * lambda writes the header fields both records share, so the two cannot disagree. All numbers are
 * little-endian, written by put16 and put32.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace lk::zipw {
namespace {

// MS-DOS date and time of 2026-01-01 00:00:00.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kVersion = 20;  // 2.0, MS-DOS attributes
constexpr std::uint32_t kFolderAttribute = 0x10;

// Low byte first, so 0x0102 becomes the bytes 02 01; put32 writes its low half first in the same
// way.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is what ZIP method 8
  // expects.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound makes the buffer big enough for a single Z_FINISH call to finish the stream; any
  // other result throws.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

}  // namespace

std::string write_zip(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Folders are always written as stored, whatever method the entry asks for.
    const std::uint16_t method = folder ? 0 : e.method;
    const std::string packed = method == 8 ? deflate_raw(e.data) : e.data;
    const auto offset = static_cast<std::uint32_t>(out.size());

    auto common = [&](std::string& s) {
      put16(s, kVersion);  // version needed to extract
      put16(s, 0);         // flags
      put16(s, method);
      put16(s, kDosTime);
      put16(s, kDosDate);
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(packed.size()));
      put32(s, static_cast<std::uint32_t>(e.data.size()));
      put16(s, static_cast<std::uint32_t>(e.name.size()));
      put16(s, 0);  // extra field length
    };
    // Local file header signature.
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += packed;

    // Central directory header signature.
    put32(central, 0x02014b50);
    put16(central, kVersion);  // version made by
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    // External attributes: the MS-DOS directory bit for folders, none for files.
    put32(central, folder ? kFolderAttribute : 0);
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // End of central directory record: two zero disk numbers, then the entry count for this disk and
  // in total.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace lk::zipw
