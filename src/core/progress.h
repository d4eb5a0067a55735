// Progress of one piece of long work (reading a backlog of combat logs, a download, archiving
// a log), shown on the page and in the tray. A ProgressReport is the only writer of
// Status.progress: it stays hidden until its work has run kProgressShowAfterMs, so work that
// ends sooner never shows, and clears it when the work ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/locked.h"
#include "core/status.h"

namespace lk {

inline constexpr std::int64_t kProgressShowAfterMs = 1000;

// Milliseconds on a clock that only moves forward; tests pass their own.
using MillisClock = std::function<std::int64_t()>;
MillisClock steady_millis();

// How far the work has come, for a progress callback.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The whole percentage of `p`, 0 to 100.
int progress_percent(const Progress& p);

class ProgressReport {
 public:
  ProgressReport(Locked<Status>& status, std::string name, MillisClock clock = steady_millis());
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  void update(std::uint64_t done, std::uint64_t total);
  // A callback that forwards to update, for work that reports through a ProgressFn.
  ProgressFn callback();

 private:
  Locked<Status>& status_;
  std::string name_;
  MillisClock clock_;
  std::int64_t started_ms_;
  bool shown_ = false;
};

}  // namespace lk
