// Bringing every game client's addons in line with the packages at hand: installing and
// updating through a staging folder with a checked swap, removing switched-off, replaced and
// earlier addons, copying saved data from older addons, and leaving clients whose game runs
// alone until it closes (their updates wait in State.pending_addon_updates).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "updates/addon_install.h"
#include "updates/packages.h"
#include "core/settings.h"
#include "core/state.h"
#include "game/process_watch.h"
#include "game/wow.h"
#include "platform/result.h"

namespace lk {

struct SyncReport {
  std::vector<std::string> installed;  // "{name} {version} in {label}"
  std::vector<std::string> removed;    // "{folder} from {label}", "... (you turned it off)"
  std::vector<std::string> migrated;   // each saved-data file created
  std::vector<std::string> waiting;    // "{name} {version} for {label}"
  std::vector<std::string> failed;     // "{name} in {label}: {error}"
};

// Addons of the program's earlier versions, removed wherever the game is not running.
inline constexpr const char* kEarlierAddons[] = {"Larkspur", "LarkspurSpeedrun"};

// "{folder} ({root})".
std::string client_label(const Client& client);

// Every client that is not ignored, in list order. Uses the settings install_lk_stats and
// install_lk_speed; records waiting updates in `state`.
SyncReport sync_addons(const std::vector<Client>& clients, const RunningWow& running, const Settings& settings,
                       State& state, const std::vector<AddonPackage>& packages);

// What became of the addons an update downloaded, read from the addon sync that followed and
// from what the game folders hold after it (`in_game`: name and version pairs).
struct AddonUpdateResults {
  std::vector<std::string> installed;  // "{name} {version}": went into at least one game folder
  std::vector<std::string> waiting;    // "{name} {version}": waits for a running game
  std::vector<std::pair<std::string, std::string>> failed;  // "{name} {version}" and each failed entry of the sync
  std::vector<std::string> untouched;  // "{name} {version}": none of that, and no game folder has it
};
AddonUpdateResults addon_update_results(const std::vector<AddonSpec>& addons, const SyncReport& report,
                                        const std::vector<std::pair<std::string, std::string>>& in_game);

// True when a client with updates waiting in `state` is known and its game no longer runs:
// the engine then runs the addon sync once.
bool waiting_updates_ready(const State& state, const std::vector<Client>& clients, const RunningWow& running);

// The engine's addon sync over the packages at hand, with its INFO line
// "addons: installed {} removed {} migrated {}" when any count is above zero. The caller
// shows each failed entry as "Addon install failed: {}" and marks the state changed.
SyncReport run_addon_sync(const std::vector<Client>& clients, const RunningWow& running, const Settings& settings,
                          State& state);

}  // namespace lk
