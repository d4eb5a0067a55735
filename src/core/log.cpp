#include "core/log.h"

#include <fmt/chrono.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "core/disk.h"
#include "core/home.h"
#include "core/utc_time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

struct RecentLines {
  std::mutex mutex;
  std::deque<std::string> lines;
};

RecentLines& recent() {
  static RecentLines buffer;
  return buffer;
}

std::atomic<Disk*> log_disk{nullptr};  // the system's

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string format_log_line(std::time_t when, LogLevel level, std::string_view message) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S} {:<5} {}", local_tm(static_cast<std::int64_t>(when)), level_name(level),
                     message);
}

void log(LogLevel level, std::string_view message) {
  const std::string line = format_log_line(std::time(nullptr), level, message);
  if (platform::env("LK_LOG_STDERR")) std::cerr << line << '\n' << std::flush;
  {
    auto& buffer = recent();
    std::lock_guard lock(buffer.mutex);
    buffer.lines.push_back(line);
    while (buffer.lines.size() > kRecentLogLines) buffer.lines.pop_front();
  }
  namespace fs = std::filesystem;
  const fs::path dir = home_dir();
  const fs::path file = dir / "app.log";
  std::error_code ec;
  if (fs::file_size(file, ec) > kLogRotateBytes && !ec) {
    fs::rename(file, dir / "app.log.1", ec);
  }
  create_home_dir();
  Disk* disk = log_disk.load();
  (void)(disk ? *disk : system_disk()).append(file, line + "\n");
}

void set_log_disk(Disk* disk) { log_disk.store(disk); }

std::vector<std::string> recent_lines() {
  auto& buffer = recent();
  std::lock_guard lock(buffer.mutex);
  return {buffer.lines.begin(), buffer.lines.end()};
}

}  // namespace lk
