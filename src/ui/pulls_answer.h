// The answer of GET /api/pulls: the pulls kept on this PC (combatlog/pull_store.h), newest
// first, grouped by evening and, within one, by instance. A gap of more than four hours
// between the end of one pull and the start of the next starts a new evening.
//
//   {"evenings": [{"ended_ms": utc, "instances": [{"instance_id": n|null, "pulls": [pull, ...],
//                  "zone": "..."|null}, ...], "started_ms": utc}, ...]}
//
// Evenings, the instances of an evening (by their latest pull) and the pulls of an instance
// are newest first. An instance's zone is the name the log gave it, else the raid's name by
// its id (raid_instances.h), else null. A pull is a kept pull as the store documents it, with
// `difficulty`, the name of its difficulty_id where that is known (else null): key, encounter
// and its id, difficulty_id, success (true a kill, false a wipe, null unknown), duration_s, started_ms
// and ended_ms, group_damage, group_healing, deaths, the players by damage (name, damage, dps,
// healing, hps, deaths with time and killing blow, and `mine`: true for a character of `own`,
// the characters played on this PC) and the top targets. Members are in ascending order, like
// every route's answer. No kept pulls: {"evenings": []}.
#pragma once

#include <string>
#include <vector>

#include "core/json_io.h"

namespace lk {

inline constexpr std::int64_t kEveningGapMs = 4 * 3'600'000;

OrderedJson pulls_answer(std::vector<Json> kept, const std::vector<std::string>& own);

}  // namespace lk
