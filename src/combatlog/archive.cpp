#include "combatlog/archive.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "combatlog/tailer.h"
#include "core/any_case.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shared_files.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr int kZstdLevel = 9;
constexpr std::size_t kCopyBuffer = 8192;
constexpr std::int64_t kSecondsPerDay = 86400;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Result<void> compress_into(const fs::path& log, const fs::path& tmp, const std::function<void(std::uint64_t)>& read) {
  auto in = platform::SharedReader::open(log);
  if (!in) return fail(in.error());
  auto out = platform::FileWriter::create(tmp);
  if (!out) return fail(out.error());
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kZstdLevel)))
    return fail("cannot start the compressor");

  std::array<char, kCopyBuffer> input;
  std::vector<char> output(ZSTD_CStreamOutSize());
  std::uint64_t position = 0;
  for (;;) {
    auto got = in->read_at(position, input);
    if (!got) return fail(got.error());
    position += *got;
    if (read) read(position);
    const bool last = *got < input.size();
    ZSTD_inBuffer src{input.data(), *got, 0};
    for (;;) {
      ZSTD_outBuffer dst{output.data(), output.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx.get(), &dst, &src, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) return fail(ZSTD_getErrorName(left));
      if (auto w = out->write({output.data(), dst.pos}); !w) return w;
      if (last ? left == 0 : src.pos == src.size) break;
    }
    if (last) break;
  }
  return out->flush_and_close();
}

// The number of bytes the archive decompresses to.
Result<std::uint64_t> decompressed_size(const fs::path& archive) {
  auto in = platform::SharedReader::open(archive);
  if (!in) return fail(in.error());
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return fail("cannot start the decompressor");
  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  std::uint64_t position = 0, total = 0;
  std::size_t last_hint = 1;  // 0 right after a frame ends
  for (;;) {
    auto got = in->read_at(position, input);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    position += *got;
    ZSTD_inBuffer src{input.data(), *got, 0};
    while (src.pos < src.size) {
      ZSTD_outBuffer dst{output.data(), output.size(), 0};
      last_hint = ZSTD_decompressStream(dctx.get(), &dst, &src);
      if (ZSTD_isError(last_hint)) return fail(ZSTD_getErrorName(last_hint));
      total += dst.pos;
    }
  }
  // The decoder takes a frame's last byte only once everything before it came out, so a whole
  // archive ends with a frame just completed.
  if (last_hint != 0) return fail("the archive ends inside a frame");
  return total;
}

void delete_old_archives(const fs::path& dir, std::int64_t cutoff) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> old;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code e;
    if (p.extension() != ".zst" || !it->is_regular_file(e)) continue;
    const auto t = it->last_write_time(e);
    if (e) continue;
    if (platform::unix_seconds(t) < cutoff) old.push_back(p);
  }
  for (const auto& p : old) {
    std::error_code e;
    if (fs::remove(p, e)) log_info("deleted old archive {}", platform::path_to_utf8(p.filename()));
  }
}

void forget_vanished(std::map<std::string, LogFileState>& logs) {
  std::erase_if(logs, [](const auto& entry) {
    std::error_code ec;
    const auto status = fs::status(platform::path_from_utf8(entry.first), ec);
    return ec || status.type() == fs::file_type::not_found;
  });
}

}  // namespace

Result<void> compress_log(const fs::path& log, const fs::path& archive,
                          const std::function<void(const fs::path& tmp)>& before_check,
                          const std::function<void(std::uint64_t read)>& read) {
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  if (ec) return fail(ec.message());
  fs::path tmp = archive;
  tmp += ".tmp";
  const auto log_time = fs::last_write_time(log, ec);
  if (ec) return fail(ec.message());

  auto written = compress_into(log, tmp, read);
  if (written && before_check) before_check(tmp);
  auto size = written ? decompressed_size(tmp) : Result<std::uint64_t>(fail(written.error()));
  const auto log_size = fs::file_size(log, ec);
  if (!size || ec || *size != log_size) {
    fs::remove(tmp, ec);
    return fail(size ? std::string("archive check failed") : size.error());
  }
  if (auto r = platform::rename_replacing(tmp, archive); !r) {
    fs::remove(tmp, ec);
    return r;
  }
  fs::last_write_time(archive, log_time, ec);  // a failure here only makes the archive look newer
  return {};
}

void archive_logs(const std::vector<fs::path>& logs_dirs, LogArchive mode, std::uint32_t retention_days,
                  std::map<std::string, LogFileState>& logs, std::int64_t now, const ProgressFn& progress) {
  if (mode == LogArchive::Keep) return;
  const std::int64_t retention_s = std::max<std::int64_t>(retention_days, 1) * kSecondsPerDay;
  // The logs read to their end, sent, not held by the game and an hour old, per folder; their
  // sizes add up to the work of compressing them.
  std::vector<std::vector<CombatLogFile>> ready(logs_dirs.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < logs_dirs.size(); ++i)
    for (CombatLogFile& f : list_combat_logs(logs_dirs[i])) {
      auto rec = logs.find(platform::path_to_utf8(f.path));
      if (rec == logs.end() || !rec->second.finished || !rec->second.uploaded) continue;
      if (now - f.mtime < kArchiveMinAgeSeconds || platform::held_without_sharing(f.path)) continue;
      total += f.size;
      ready[i].push_back(std::move(f));
    }
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < logs_dirs.size(); ++i) {
    const fs::path archive_dir = child_any_case(logs_dirs[i], kArchiveFolder);
    for (const CombatLogFile& f : ready[i]) {
      std::error_code ec;
      if (mode == LogArchive::Delete) {
        if (now - f.mtime > retention_s && fs::remove(f.path, ec)) log_info("deleted {}", f.name);
      } else if (compress_log(f.path, archive_dir / (f.name + ".zst"), {}, [&](std::uint64_t read) {
                   if (progress) progress(done + read, total);
                 })) {
        fs::remove(f.path, ec);
        log_info("compressed {}", f.name);
      }
      done += f.size;
    }
    delete_old_archives(archive_dir, now - retention_s);
    forget_vanished(logs);
  }
}

}  // namespace lk
