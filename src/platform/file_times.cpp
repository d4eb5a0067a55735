// File times, the same on every system: std::filesystem's clock converted to Unix seconds.
#include <algorithm>

#include "platform/files.h"

namespace lk::platform {

std::int64_t unix_seconds(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::max<std::int64_t>(std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count(), 0);
}

std::optional<std::int64_t> file_mtime_seconds(const fs::path& file) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return unix_seconds(t);
}

}  // namespace lk::platform
