// Levelling data: LK-Speed keeps, per character, how much played time each level took
// (SwarmdrillDB, saved in the character's own SavedVariables folder). Characters whose owner
// joined the levelling leaderboard send one "levelling" record each.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"
#include "core/settings.h"
#include "game/wow.h"

namespace lk {

inline constexpr std::string_view kLevellingKind = "levelling";
inline constexpr std::string_view kSpeedAddon = "LK-Speed";
inline constexpr std::string_view kSpeedVariable = "SwarmdrillDB";

// The version of LK-Speed installed in a client folder, when there is one.
using InstalledVersion = std::function<std::optional<std::string>(const std::filesystem::path& client_dir)>;

struct LevellingScan {
  std::vector<UploadItem> items;
  std::vector<std::string> change_keys;  // for each item, the `sv_mtimes` key of its file
  bool state_changed = false;  // a file's time was recorded in `sv_mtimes`
};

// One client's LK-Speed files that are at least 5 seconds old and changed since their time was
// recorded under "levelling:{path}" in `sv_mtimes`. The time is recorded before the file is
// read, so a file that fails is read again only once the game rewrites it. `char_lists` are
// the `chars` tables of the LK-Stats files last read. `now` in whole seconds since 1970.
LevellingScan levelling_items(const Client& client, const std::vector<const Json*>& char_lists,
                              const Settings& settings, std::map<std::string, std::int64_t>& sv_mtimes,
                              const InstalledVersion& speed_version, std::int64_t now);

// The character key for a character folder `name` on a realm folder `realm`: the key of the
// LK-Stats character of that name and realm (spaces, apostrophes and hyphens aside, any
// letter case), or "{name}-{realm without spaces}". `found` is the LK-Stats character.
std::string levelling_char_key(std::string_view name, std::string_view realm,
                               const std::vector<const Json*>& char_lists, const Json** found);

// The payload for one character from its SwarmdrillDB value; null when there is nothing to send.
Json levelling_payload(const Json& db, std::string_view char_key, std::string_view name, std::string_view realm_folder,
                       const Json* character, const Json& addon_version);

}  // namespace lk
