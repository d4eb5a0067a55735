#include "core/progress.h"

#include <algorithm>
#include <chrono>

namespace lk {

MillisClock steady_millis() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

int progress_percent(const Progress& p) {
  if (p.total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(p.done, p.total) * 100 / p.total);
}

ProgressReport::ProgressReport(Locked<Status>& status, std::string name, MillisClock clock)
    : status_(status), name_(std::move(name)), clock_(std::move(clock)), started_ms_(clock_()) {}

ProgressReport::~ProgressReport() {
  if (!shown_) return;
  // Another report may have taken the place since; only this one's own progress goes.
  status_.with([&](Status& s) {
    if (s.progress && s.progress->name == name_) s.progress.reset();
  });
}

void ProgressReport::update(std::uint64_t done, std::uint64_t total) {
  const std::int64_t elapsed_ms = clock_() - started_ms_;
  if (elapsed_ms < kProgressShowAfterMs) return;
  shown_ = true;
  status_.with([&](Status& s) { s.progress = Progress{name_, std::min(done, total), total, elapsed_ms / 1000}; });
}

ProgressFn ProgressReport::callback() {
  return [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
}

}  // namespace lk
