// The raids of the clients the program follows, by the game's instance id (the last field of
// ENCOUNTER_START, the first of ZONE_CHANGE), and the raid difficulties by the game's
// difficulty id. A log turned on inside a raid has no zone change, so its pulls know the
// instance only by id; these names stand in. The game's own zone name, when the log has one,
// is always preferred.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lk {

// "Molten Core" for 409; nothing for an id that is no raid of these clients.
std::optional<std::string_view> raid_instance_name(std::int64_t instance_id);

// "40 Player" for 9, "Heroic" for 15; nothing for 0 ("no difficulty") and ids the clients do
// not use for raids.
std::optional<std::string_view> raid_difficulty_name(std::int64_t difficulty_id);

}  // namespace lk
