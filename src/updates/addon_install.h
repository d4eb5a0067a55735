// Changing an addon folder in a game client without ever leaving half an addon: installing
// through a staging folder and a checked swap, removing by moving the folder aside whole,
// and clearing what earlier tries left. Each AddOns folder has one lock file
// (".lk-install.lock") that every install holds from its staging folder to the end of the
// swap, so two copies of the program sharing a game folder (two Windows users, one game)
// never take each other's live work for a leftover nor swap at the same time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "updates/packages.h"
#include "platform/result.h"

namespace lk {

inline constexpr const char* kInstallLockName = ".lk-install.lock";
// How long an install waits for another copy's install into the same folder to end.
inline constexpr std::chrono::seconds kInstallLockWait{60};

// Installs one package into an AddOns folder: unpack into a staging folder, check it, move
// the old folder (in whatever letter case it is spelled) aside, put the new one in place,
// check again, and drop the old one. Any failure leaves the previous folder in place and
// removes the staging folder.
Result<void> install_package(const std::filesystem::path& addons, const AddonPackage& package);

// Removes the addon folder `name` (any letter case) by moving it aside whole first, so the
// game never finds half of it; what cannot be deleted at once stays as a leftover for
// clear_install_leftovers. True when the addon was there and is gone from the game's view.
bool remove_addon(const std::filesystem::path& addons, std::string_view name);

// Removes the staging and set-aside folders (".lk-staging-*", ".lk-old-*") that interrupted
// or failed tries left in an AddOns folder, read-only files and all; nothing while another
// copy of the program is installing there.
void clear_install_leftovers(const std::filesystem::path& addons);

// Deletes the AddOns folder's lock file when no copy holds it (uninstall).
void remove_install_lock(const std::filesystem::path& addons);

}  // namespace lk
