// The status: the one record through which the engine tells the user what it is doing. It
// sits in the AppContext behind its own lock. The engine rewrites the turn members at the end
// of every turn (publish); the upload batch, set_last_error and set_busy write the rest when
// something happens. The page serialises a copy; the tray reads what it needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "core/locked.h"
#include "core/state.h"

namespace lk {

// One WoW account folder (WTF/Account/<name>) of a game folder.
struct StatusAccount {
  std::string name;
  bool used = true;   // its saved data is read and uploaded
  bool seen = false;  // named in the settings; the page names an unseen one as new
  bool operator==(const StatusAccount&) const = default;
};

// One game folder as the page shows it.
struct StatusClient {
  std::string folder;
  std::string dir;
  std::string root;
  std::string flavor;  // "forever", "classic_era" or "other"
  std::string flavor_source;
  bool running = false;
  bool ignored = false;
  std::map<std::string, std::string> addons;  // LK-Stats / LK-Speed -> installed version
  std::vector<StatusAccount> accounts;
  bool operator==(const StatusClient&) const = default;
};

// Long work under way, set only through a ProgressReport (core/progress.h).
struct Progress {
  std::string name;  // "Reading combat logs"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::int64_t seconds = 0;  // how long the work has run, for the page's estimate of the time left
  bool operator==(const Progress&) const = default;
};

struct Status {
  // Rewritten by every publish.
  std::string version;
  std::string phase;
  std::string detail;
  bool paired = false;
  std::optional<WhoAmI> whoami;
  bool wow_running = false;
  std::uint64_t queued = 0;
  // Written by the upload batch.
  std::uint64_t sent_this_run = 0;
  std::optional<std::string> last_upload_at;  // local "%H:%M"
  std::optional<std::string> last_error;      // set_last_error; cleared by an accepted upload
  std::vector<std::string> rejected;          // the last kMaxRejectedLines refusal lines
  // Rewritten by every publish.
  std::vector<std::string> notes;
  std::vector<StatusClient> clients;
  // Written by set_busy.
  std::optional<std::string> busy;
  // Written by a ProgressReport.
  std::optional<Progress> progress;
  // Rewritten by every publish.
  std::optional<std::string> key_id;
  std::optional<std::string> auto_next;
  std::optional<std::string> auto_last;
  // Set once at start: the message about the crash report the last run left.
  std::optional<std::string> crash_report;
  bool operator==(const Status&) const = default;
};

inline constexpr std::size_t kMaxRejectedLines = 10;

// Members in the order above, absent values as null.
OrderedJson status_to_json(const Status& s);

// Copies the members a turn owns from `fresh` into the shared status at once; the members
// written by events (uploads, errors, busy, progress) keep their values.
void publish_status(Locked<Status>& status, const Status& fresh);

// Shows a problem to the user: logs it at WARN, then sets it as the last error.
void set_last_error(Locked<Status>& status, std::string text);

// Marks a long operation in progress ("Checking the update"), or clears it with nothing.
void set_busy(Locked<Status>& status, std::optional<std::string> text);

// What the phase depends on, gathered by the engine before publishing.
struct PhaseFacts {
  bool paired = false;
  bool paused = false;
  std::uint64_t queued = 0;
  bool backoff_over = false;  // now has reached the upload batch's next attempt time
  bool wow_running = false;
  bool queue_unreadable = false;  // the upload queue's folder could not be listed
};

struct Phase {
  std::string phase;
  std::string detail;
  bool operator==(const Phase&) const = default;
};

// The first phase that applies: Not paired, Paused, Uploading, Waiting, Watching, Up to date.
Phase status_phase(const PhaseFacts& facts, std::string_view site);

// The informational notes: one per game folder with addon updates waiting for its game to
// close (folder path -> addon names), then the hint when no WoW: Forever folder is known
// (ignored folders count as known).
std::vector<std::string> status_notes(const std::map<std::string, std::vector<std::string>>& pending_addon_updates,
                                      bool any_forever_client);

}  // namespace lk
