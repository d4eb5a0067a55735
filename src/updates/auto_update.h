// Automatic updates: while the setting auto_updates is on, the engine checks the manifest two
// minutes after start and every six hours, installs newer addons at once (an addon whose
// game runs waits) and the program only while no game runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "updates/update_host.h"

namespace lk {

class AutoUpdater {
 public:
  static constexpr std::int64_t kFirstCheckDelay = 120;
  static constexpr std::int64_t kCheckInterval = 21600;

  // `start` in seconds since 1970: the first check is due two minutes later.
  explicit AutoUpdater(std::int64_t start) : next_check_(start + kFirstCheckDelay) {}

  // One turn's step, at `now`. HandedOver: the new program runs; the engine must end.
  UpdateOutcome step(std::int64_t now, UpdateHost& host);

  // The command CheckUpdates, when the setting is on: the check runs in the next turn.
  void check_now() { next_check_ = 0; }
  // The account's settings switched automatic updates on: check by `at` at the latest.
  void check_by(std::int64_t at) { next_check_ = std::min(next_check_, at); }

  // The status's auto_last: the result of the last check, or nothing before one.
  const std::optional<std::string>& last_text() const { return last_text_; }
  // The status's auto_next while the setting is on: local "%H:%M" of the next check, or of
  // `now` when that time has passed.
  std::optional<std::string> next_text(std::int64_t now, bool setting_on) const;

  std::int64_t next_check() const { return next_check_; }
  const std::optional<std::string>& pending_app_update() const { return pending_app_update_; }

 private:
  std::int64_t next_check_;
  std::optional<std::string> pending_app_update_;
  std::optional<std::string> last_text_;
};

// Local "%H:%M" of a time in seconds since 1970.
std::string local_hour_minute(std::int64_t when);

}  // namespace lk
