#include "app/crash_reports.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "core/home.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// The stem of the newest report announced, so each report is announced at one start only.
constexpr std::string_view kShownFile = "last-shown.txt";

// Report stems ("crash-20261218-011500-4242"), oldest first: the time in the name sorts them.
std::vector<std::string> report_stems(const fs::path& folder) {
  std::vector<std::string> stems;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (name.starts_with("crash-") && name.ends_with(".txt")) stems.push_back(name.substr(0, name.size() - 4));
  }
  std::ranges::sort(stems);
  return stems;
}

// The seconds of the report's "time:" line.
std::optional<std::int64_t> report_time(const fs::path& report) {
  auto head = platform::read_file_head(report, 4096);
  if (!head) return std::nullopt;
  const auto at = head->find("\ntime: ");
  if (at == std::string::npos) return std::nullopt;
  const char* first = head->data() + at + 7;
  std::int64_t seconds = 0;
  if (std::from_chars(first, head->data() + head->size(), seconds).ec != std::errc{}) return std::nullopt;
  return seconds;
}

void remove_old_reports(const fs::path& folder, const std::vector<std::string>& stems) {
  if (stems.size() <= kKeptCrashReports) return;
  std::error_code ec;
  for (std::size_t i = 0; i + kKeptCrashReports < stems.size(); ++i) {
    for (const char* extension : {".txt", ".dmp"}) fs::remove(folder / platform::path_from_utf8(stems[i] + extension), ec);
  }
}

std::string local_minutes(std::int64_t seconds) {
  return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(static_cast<std::time_t>(seconds)));
}

}  // namespace

std::string crash_message(std::string_view time, std::string_view folder) {
  return fmt::format("Larkspur stopped unexpectedly at {}. A report is in {}.", time, folder);
}

std::optional<std::string> take_new_crash_report(const fs::path& folder, std::string (*local_time)(std::int64_t)) {
  const std::vector<std::string> stems = report_stems(folder);
  if (stems.empty()) return std::nullopt;
  remove_old_reports(folder, stems);
  const std::string& newest = stems.back();
  const fs::path shown = folder / platform::path_from_utf8(kShownFile);
  if (auto before = platform::read_file_head(shown, 256); before && trim(*before) >= newest) return std::nullopt;
  if (auto marked = platform::replace_file(shown, newest); !marked)
    log_warn("could not note the crash report as shown: {}", marked.error());
  const fs::path report = folder / platform::path_from_utf8(newest + ".txt");
  const auto seconds = report_time(report).or_else([&] { return platform::file_mtime_seconds(report); });
  return crash_message(seconds ? local_time(*seconds) : "an unknown time", platform::path_to_utf8(folder));
}

std::optional<std::string> start_crash_reporting() {
  const fs::path folder = home_file("crashes");
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::optional<std::string> message = take_new_crash_report(folder, local_minutes);
  if (message) log_warn("{}", *message);
  if (auto installed = platform::install_crash_reporting(
          {.folder = folder, .log_file = home_file("app.log"), .version = build::kVersion});
      !installed)
    log_warn("crash reports are off: {}", installed.error());
  return message;
}

}  // namespace lk
