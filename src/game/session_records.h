// Session records: one "session" item per dungeon or raid visit in the addon's `sessions`
// list, with its boss pulls, the game's damage meter per pull and the loot. A session too big
// for one upload is split into parts by pulls.
//
// Payload: session_id, recorded_by, guild, realm, instance {name, type, difficulty_id,
// difficulty_name, max_players, instance_id}, started_at, ended_at, server_started_at,
// server_ended_at, open, members [...], pulls [...], loot [...]; a part adds part and parts,
// and only part 1 keeps loot.
// Pull: pull_key "p:{encounter}:{difficulty}:{server start in whole minutes}", encounter_id,
// encounter, difficulty_id, group_size, started_at, server_started_at, server_ended_at,
// duration_s, success, boss_kill, partial, roster, recorder_gear, recorder_auras,
// combat_log, advanced_log, meter {session_name, duration, read_at, players} or null.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"

namespace lk {

// The largest session payload sent as one item, in bytes of compact JSON.
inline constexpr std::size_t kSessionPartBytes = 300000;

// The meter's column names when the saved data does not give them.
inline constexpr std::string_view kDefaultMeterColumns =
    "class,specIcon,damage,healing,absorbs,interrupts,dispels,taken,avoidable,deaths,diedAt";

// One meter row text ("MAGE,136,1200.5,...") under the column names, as a player object.
Json meter_player(std::string_view name, std::string_view row, const std::vector<std::string>& columns);

// The loot's pull reference when it has the form "p:digits:digits:digits"; null otherwise.
Json loot_pull_key(const Json* pull);

// The payload of one session table; nothing when it has no text id.
std::optional<Json> session_payload(const Json& session, const Json* gear_sets, const std::vector<std::string>& columns);

// In session order, the parts of one session in part order.
std::vector<UploadItem> session_items(const Json& db);

}  // namespace lk
