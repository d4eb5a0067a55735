// Crash reports: when the process dies of a fault, a report is written into a folder chosen at
// start. The handler runs in a broken process (on Linux inside a signal handler), so it only
// writes what was made ready before: the folder's path, the version text, the activity log's
// path. Nothing is sent anywhere.
//
// A report is one text file, `crash-YYYYMMDD-HHMMSS-PID.txt` (UTC), of lines:
//   Larkspur VERSION stopped unexpectedly
//   time: SECONDS-SINCE-1970 (YYYY-MM-DD HH:MM:SS UTC)
//   fault: WHAT
//   thread: ID "NAME"
//   then the backtrace (Linux) or the name of the minidump beside the report (Windows),
//   then "last lines of the activity log:" and those lines.
// On Windows a minidump `crash-YYYYMMDD-HHMMSS-PID.dmp` (MiniDumpWriteDump) lies beside it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace lk::platform {

struct CrashReporting {
  std::filesystem::path folder;    // where reports go; must exist
  std::filesystem::path log_file;  // the activity log whose last lines a report carries
  std::string version;             // "1.4.1"
};

// Installs the process's fault handlers (Linux: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT;
// Windows: unhandled exceptions and abort). Call once, early, from the main thread. After a
// report is written the process ends as the fault would have ended it. Error: a path too long
// for the handler's fixed buffers, or a handler the system refused.
Result<void> install_crash_reporting(const CrashReporting& setup);

// Faults the calling thread on purpose (an access violation), for the tests of the reports.
[[noreturn]] void crash_on_purpose();

}  // namespace lk::platform
