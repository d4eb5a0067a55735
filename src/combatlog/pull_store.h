// The pulls kept on this PC for the page: every boss pull the program hands to the upload
// queue, in the home folder under `pulls/`, one compact JSON file per combat log. Only the
// figures the page shows are kept; nothing here is sent anywhere.
//
// A file is {"log": "<log file name>", "pulls": [kept pull, ...]}, pulls oldest first. A kept
// pull (`kept_pull`) is, with its members in ascending order:
//   {"deaths": n, "difficulty_id": n|null, "duration_s": s, "encounter": "...",
//    "encounter_id": n, "ended_ms": utc, "group_damage": n, "group_healing": n,
//    "instance_id": n|null, "key": "p:...", "players": [player, ...], "started_ms": utc,
//    "success": true|false|null, "targets": [{"damage_taken": n, "name": "..."}, ...],
//    "zone": "..."|null}
// with the players by damage, most first, each
//   {"damage": n, "deaths": [{"killing_blow": {"amount": n, "source": "..."|null,
//    "spell": "..."|null}|null, "t": s}, ...], "dps": x, "healing": n, "hps": x, "name": "..."}
// and at most `kKeptTargets` targets, most damaged first. Deaths are in time order; `t` is
// seconds after the pull's start.
//
// A pull is kept once: by its key and start time, like the queue's own filter, so a log read
// again from an older checkpoint, or after a restart, adds nothing twice. The store holds the
// pulls of the last `kKeptDays` days, at most `kKeptPulls` of them, the newest, and none that
// starts more than a day after now.
//
// The files are outside input (anyone with the home folder can change them): a kept pull read
// back that lacks a member of the form above, or has one of another type, or a time beyond the
// year 9999, is left out; the file's other pulls stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk.h"
#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

inline constexpr std::int64_t kKeptDays = 60;
inline constexpr std::size_t kKeptPulls = 500;
inline constexpr std::size_t kKeptTargets = 5;

// home_file("pulls").
std::filesystem::path pulls_dir();

// The kept form of one pull of a "pull-summaries" payload; nothing when it lacks its key or
// start time.
std::optional<Json> kept_pull(const Json& payload_pull);

// The kept form of each pull of a "pull-summaries" payload that has one, in its order.
std::vector<Json> kept_pulls(const Json& payload);

// Every kept pull in `dir` in the form above, in no particular order. Files that cannot be
// read are skipped here; the store itself sets them aside when it loads.
std::vector<Json> read_kept_pulls(const std::filesystem::path& dir);

// The engine's store. Loads `dir` once; a file that is not a store file is kept as
// "<name>.json.broken" with a warning and left out, so its log starts fresh. A file with pulls
// left out is copied there too, with a warning, and written again without them on the next
// write. Used from one thread.
class PullStore {
 public:
  PullStore(std::filesystem::path dir, Disk& disk);

  // Keeps the pulls of the "pull-summaries" `payloads` (read from the log `log_file`, about
  // to be queued) that are not kept yet, trims to the limits at `now_s` (UTC seconds) and
  // writes the files that changed. Files a failed write left behind are written again on the
  // next call. The error names the first file that could not be written; the pulls stay kept
  // in memory.
  Result<void> add(std::string_view log_file, const std::vector<Json>& payloads, std::int64_t now_s);
  // The same with the payloads' pulls already in their kept form (`kept_pulls`), which can be
  // made elsewhere, on several threads at once.
  Result<void> add_kept(std::string_view log_file, std::vector<Json> kept, std::int64_t now_s);

  // Drops the pulls older than `kKeptDays` before `now_s` or starting more than a day after
  // it, and all but the newest `kKeptPulls`, and writes the files that changed; a file left
  // empty is removed.
  Result<void> trim(std::int64_t now_s);

  std::size_t size() const { return ids_.size(); }

 private:
  Result<void> save_changed();
  void forget(const std::string& id);
  // The compact text of a store file, {"log": ..., "pulls": [...]}, made of each pull's text,
  // which is kept between writes: a log's file is written again with every turn that adds to
  // it, and its older pulls are not written out anew each time.
  std::string file_text(const std::string& log, const std::vector<Json>& pulls);

  std::filesystem::path dir_;
  Disk& disk_;
  std::map<std::string, std::vector<Json>, std::less<>> logs_;  // by store file name
  std::map<std::string, std::string, std::less<>> log_names_;   // store file name to log file name
  std::set<std::string> ids_;                                   // "{key}@{started_ms}"
  std::set<std::string> changed_;                               // store file names to write
  std::map<std::string, std::string> texts_;                    // pull id to its compact text
};

}  // namespace lk
