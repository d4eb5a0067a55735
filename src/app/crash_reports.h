// Crash reports in the home folder's `crashes`: the handler is made ready at every start, and a
// report written since the last start is announced once, in the activity log and on the page.
// The five newest reports are kept; nothing is sent anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lk {

inline constexpr std::size_t kKeptCrashReports = 5;

// The newest report in `folder` not announced before, as the message the user sees, with
// `local_time` turning the report's time (seconds since 1970) into the text it shows. Marks it
// announced and removes all but the five newest reports (with their dumps). Nothing when there
// is no new report.
std::optional<std::string> take_new_crash_report(const std::filesystem::path& folder,
                                                 std::string (*local_time)(std::int64_t));

// "Larkspur stopped unexpectedly at {time}. A report is in {folder}."
std::string crash_message(std::string_view time, std::string_view folder);

// At start, after the instance lock is taken: installs the crash handler writing into
// crashes/ of the home folder, and returns the message about a report the last run left, which
// is also logged. A handler that cannot be installed is logged and the run goes on.
std::optional<std::string> start_crash_reporting();

}  // namespace lk
