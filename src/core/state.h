// The engine's memory across runs, in state.json in the home folder. The engine thread holds
// the only live copy and is its only writer; other users load a copy of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/disk.h"
#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

// The account the upload key belongs to.
struct WhoAmI {
  std::string discord_id;
  std::string name;
  bool officer = false;
  bool member = false;
  std::optional<std::string> profile_url;
  std::optional<std::string> key_id;
  bool operator==(const WhoAmI&) const = default;
};

// What the combat log says about itself, each member present only once seen.
struct LogMeta {
  std::optional<std::uint32_t> log_version;
  std::optional<bool> advanced;
  std::optional<std::string> build;
  std::optional<std::uint32_t> project_id;
  // Fields in the advanced block of this log's lines, learned from the lines themselves: the
  // game's clients write 16 to 19.
  std::optional<std::uint32_t> advanced_fields;
  bool operator==(const LogMeta&) const = default;
};

struct Zone {
  std::optional<std::uint32_t> instance_id;
  std::optional<std::string> name;
  std::optional<std::uint32_t> difficulty_id;
  bool operator==(const Zone&) const = default;
};

// Where and how to resume parsing a combat log; never inside a pull or trash segment.
struct Checkpoint {
  std::uint64_t offset = 0;
  LogMeta meta;
  std::optional<Zone> zone;
  std::optional<std::int32_t> year_hint;
  std::optional<std::int32_t> tz_offset_min;
  std::map<std::string, std::string> pet_owner;
  std::map<std::string, std::string> guid_name;
  std::map<std::string, std::vector<std::uint32_t>> auras;
  bool operator==(const Checkpoint&) const = default;
};

struct LogFileState {
  std::string identity;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  Checkpoint checkpoint;
  bool finished = false;
  bool uploaded = false;
  bool operator==(const LogFileState&) const = default;
};

struct State {
  std::map<std::string, LogFileState> logs;
  std::map<std::string, std::string> sent;
  std::map<std::string, std::int64_t> sv_mtimes;
  std::uint64_t manifest_sequence = 0;
  std::int64_t last_update_check = 0;
  std::int64_t guildbank_denied_until = 0;
  std::optional<WhoAmI> whoami;
  std::optional<std::int64_t> clock_skew_s;
  std::map<std::string, std::vector<std::string>> pending_addon_updates;
  std::optional<std::string> installed_version;
  std::int64_t opt_in_refetch_at = 0;
  Json talent_plans;  // null when none
  std::int64_t talents_rev_seen = 0;
  std::int64_t talents_fetched_at = 0;
  std::optional<std::string> installed_reported;
  std::int64_t installed_failed_at = 0;
  bool operator==(const State&) const = default;
};

OrderedJson state_to_json(const State& s);
Result<State> state_from_json(const Json& j);

OrderedJson whoami_to_json(const WhoAmI& w);
Result<WhoAmI> whoami_from_json(const Json& j);
OrderedJson log_file_state_to_json(const LogFileState& l);
Result<LogFileState> log_file_state_from_json(const Json& j);

std::filesystem::path state_path();

// Never fails: missing or unreadable gives the defaults silently; a damaged file is kept
// aside as state.json.broken with a WARN line.
State load_state(const std::filesystem::path& path = state_path());

// Creates the folder and replaces the file atomically on `disk`; the file-system error on
// failure, the old file then unchanged.
Result<void> save_state(Disk& disk, const std::filesystem::path& path, const State& s);

// The engine's saving policy: save when forced, or when changed and at least 20 seconds
// after the last save. Failures are logged; either way the change counts as handled and the
// next save waits for the next change and 20 seconds.
class StateSaver {
 public:
  // `disk` outlives the saver.
  StateSaver(std::filesystem::path path, Disk& disk) : path_(std::move(path)), disk_(disk) {}

  void mark_dirty() { dirty_ = true; }
  bool dirty() const { return dirty_; }

  // `now` in whole seconds since 1970. Returns true when a save was attempted.
  bool maybe_save(const State& s, std::int64_t now, bool force);

  static constexpr std::int64_t kMinSecondsBetweenSaves = 20;

 private:
  std::filesystem::path path_;
  Disk& disk_;
  bool dirty_ = false;
  std::optional<std::int64_t> last_save_;
};

}  // namespace lk
