// Pull summaries: the fixed figures of one boss pull or trash segment, worked out on this PC
// when the parser closes it, and the "pull-summaries" upload payloads built from the closed
// records of one log file. Raw log lines never leave the computer; these figures do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <optional>
#include <set>
#include <vector>

#include "combatlog/tallies.h"
#include "core/envelope.h"
#include "core/json_io.h"
#include "core/state.h"

namespace lk {

struct AbilitySummary {
  std::uint32_t key = 0;  // spell id, 1 for melee swings, 0 for other unnamed sources
  std::string name;
  std::int64_t amount = 0;
  std::uint32_t hits = 0;
  bool operator==(const AbilitySummary&) const = default;
};

struct PlayerSummary {
  std::string name;
  std::optional<std::uint32_t> spec_id;
  std::int64_t damage = 0, boss_damage = 0, healing = 0, overheal = 0, absorbs = 0, damage_taken = 0,
               avoidable_taken = 0;
  double dps = 0, hps = 0;
  std::uint32_t casts = 0;
  double apm = 0, active_s = 0, active_pct = 0;
  std::uint32_t interrupts = 0, dispels = 0;
  std::vector<Death> deaths;
  std::map<std::string, std::uint32_t, std::less<>> consumables_used;
  std::vector<std::uint32_t> auras_at_pull;
  std::optional<double> item_level;
  std::vector<GearItem> gear;
  std::vector<std::uint8_t> unenchanted_slots;
  std::optional<std::string> talents;
  std::vector<std::string> pets;
  std::vector<AbilitySummary> taken_by_ability;
  std::array<double, 2> seen_s{};
  bool operator==(const PlayerSummary&) const = default;
};

struct TargetSummary {
  std::string name;
  std::optional<std::uint32_t> npc_id;
  std::int64_t damage_taken = 0;
  bool operator==(const TargetSummary&) const = default;
};

struct PullSummary {
  std::string pull_key;  // empty until the payload is built
  std::uint32_t encounter_id = 0;
  std::string encounter;
  std::optional<std::uint32_t> difficulty_id, group_size, instance_id;
  std::optional<std::string> zone;
  std::int64_t started_ms = 0, ended_ms = 0;  // UTC
  double duration_s = 0;
  std::optional<bool> success;
  std::vector<PlayerSummary> players;
  std::vector<TargetSummary> targets;
  std::int64_t group_damage = 0, group_healing = 0;
  bool operator==(const PullSummary&) const = default;
};

struct TrashPlayerSummary {
  std::string name;
  std::int64_t damage = 0, healing = 0;
  std::uint32_t casts = 0, deaths = 0;
  bool operator==(const TrashPlayerSummary&) const = default;
};

struct TrashSummary {
  std::string trash_key;  // empty until the payload is built
  std::optional<std::uint32_t> instance_id;
  std::optional<std::string> zone;
  std::optional<std::uint32_t> difficulty_id;
  std::int64_t started_ms = 0, ended_ms = 0;  // UTC of the first and last damage
  std::vector<TrashPlayerSummary> players;
  bool operator==(const TrashSummary&) const = default;
};

using ClosedRecord = std::variant<PullSummary, TrashSummary>;

// `guid_name` helps find a player's combatant entry when the tally never learned its GUID;
// `auras_now` are the buffs at the end, from which the pull's own record gives those at its
// start. `fight_ms` is the game's own fight time, when the pull's end gave a usable one. The
// pull is used up: its lists move into the summary, and only its emptied tallies are left to
// be reused.
PullSummary close_pull(OpenPull& pull, const TextMap<std::string>& guid_name, const AuraMap& auras_now,
                       std::int64_t end_local_ms, std::int64_t end_utc_ms, std::optional<bool> success,
                       std::optional<std::int64_t> fight_ms);

// Nothing when the segment did no damage to enemies.
std::optional<TrashSummary> close_trash(const TrashSegment& segment, const std::optional<Zone>& zone);

Json to_json(const GearItem& g);
Json to_json(const PullSummary& p);
Json to_json(const TrashSummary& t);

// One boss encounter as the LK-Stats addon recorded it: its start by this PC's clock and by
// the website's clock, whole seconds since 1970.
struct EncounterStart {
  std::uint32_t encounter_id = 0;
  std::optional<std::uint32_t> difficulty_id;
  std::int64_t started_at = 0;
  std::int64_t server_started_at = 0;
};

inline constexpr std::string_view kPullSummariesKind = "pull-summaries";
inline constexpr std::string_view kSummaryParserVersion = "1.0.0";
inline constexpr std::size_t kPullsPerPayload = 4;

// The "pull-summaries" uploads of one log file's closed records: up to four pulls each, the
// trash with the first. Subjects are "{file}#{first pull key, else first trash key, else
// nothing}"; the items concern no character keys. `clock_skew_s` is this PC's clock minus
// the website's (0 when unknown).
std::vector<UploadItem> build_pull_payloads(std::string_view file_name, const LogMeta& meta,
                                            const std::vector<ClosedRecord>& records,
                                            const std::vector<EncounterStart>& encounters, std::int64_t clock_skew_s,
                                            std::string_view parser_data_version);

// The same payloads' compact text written straight from the records, for a reader that prints
// whole logs (`--parse-log`) and holds neither the trees nor a file's trash: a payload is its
// head (for up to four pulls, all a payload holds) followed by its trash entries joined by ","
// and kTail. The text is what dump_compact gives of the payload build_pull_payloads makes of
// the same records with no encounter list.
class PullPayloadText {
 public:
  PullPayloadText(std::string_view file_name, std::int64_t clock_skew_s, std::string_view parser_data_version);

  // A trash segment as an entry of the trash list; `key` gets its trash key.
  std::string trash_entry(const TrashSummary& t, std::string& key) const;
  // The payload up to its trash entries; `first_pull_key` gets the first pull's key (empty
  // when there is no pull).
  std::string head(const std::vector<PullSummary>& pulls, const LogMeta& meta, std::string& first_pull_key) const;
  static constexpr std::string_view kTail = "]}";

 private:
  std::string file_name_;
  std::int64_t clock_skew_s_ = 0;
  std::string parser_data_version_;
};

// What tells the pulls and trash segments of one "pull-summaries" payload from all others:
// "{key}@{started_ms}" each. The key alone is not enough: a quick wipe and a second pull of the
// same boss begun in the same minute share it, and both are real.
std::vector<std::string> pull_summary_ids(const Json& payload);

// The upload without the pulls and trash segments whose ids (`pull_summary_ids`) are in
// `known`, or nothing when none is left. A log read again from an older checkpoint (after the
// program was stopped hard, or after the queue refused an upload) closes the same pulls again,
// grouped differently, with the same start times; this keeps each pull to one upload. Subject,
// content key and shared gear sets follow what is left.
std::optional<UploadItem> without_known_pulls(UploadItem item, const std::set<std::string>& known);

}  // namespace lk
