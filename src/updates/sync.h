// Bringing every game client's addons in line with the packages at hand: installing and
// updating through a staging folder with a checked swap, removing switched-off, replaced and
// earlier addons, copying saved data from older addons, and leaving clients whose game runs
// alone until it closes (their updates wait in State.pending_addon_updates).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// Installs one package into an AddOns folder: unpack into a staging folder, check it, move
// the old folder aside, put the new one in place, check again, and drop the old one. Any
// failure leaves the previous folder in place.
Result<void> install_package(const std::filesystem::path& addons, const AddonPackage& package);

// Removes the staging and set-aside folders that an interrupted install left in an AddOns
// folder (".lk-staging-*", ".lk-old-*").
void clear_install_leftovers(const std::filesystem::path& addons);

// Every client that is not ignored, in list order. Uses the settings install_lk_stats and
// install_lk_speed; records waiting updates in `state`.
SyncReport sync_addons(const std::vector<Client>& clients, const RunningWow& running, const Settings& settings,
                       State& state, const std::vector<AddonPackage>& packages);

// True when a client with updates waiting in `state` is known and its game no longer runs:
// the engine then runs the addon sync once.
bool waiting_updates_ready(const State& state, const std::vector<Client>& clients, const RunningWow& running);

// The engine's addon sync over the packages at hand, with its INFO line
// "addons: installed {} removed {} migrated {}" when any count is above zero. The caller
// shows each failed entry as "Addon install failed: {}" and marks the state changed.
SyncReport run_addon_sync(const std::vector<Client>& clients, const RunningWow& running, const Settings& settings,
                          State& state);

}  // namespace lk
