// The activity log: one line per event, in app.log in the home folder, in a buffer of the
// 300 most recent lines that the page shows, and on standard error when LK_LOG_STDERR is set.
// Any thread may log; logging never fails. Secrets are never passed to it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include <string>
#include <string_view>
#include <vector>

namespace lk {

class Disk;  // core/disk.h

enum class LogLevel { Info, Warn, Error };

void log(LogLevel level, std::string_view message);

template <class... Args>
void log_info(fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
}

// Where app.log is appended from now on: the system's disk until a test sets another (which
// must outlive its use); nullptr sets the system's again.
void set_log_disk(Disk* disk);

// The recent lines, oldest first.
std::vector<std::string> recent_lines();

// The text of one line without its line break: local time, level padded to five, message.
std::string format_log_line(std::time_t when, LogLevel level, std::string_view message);

inline constexpr std::size_t kRecentLogLines = 300;
inline constexpr std::uintmax_t kLogRotateBytes = 1048576;

}  // namespace lk
