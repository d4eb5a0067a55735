// What an addon folder in a game client holds: whether the game would load it, which version
// is installed, and the installed-addons record the website and the envelopes carry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "game/wow.h"
#include "platform/result.h"

namespace lk {

// The folder is listed under its exact name (a parent that cannot be listed says why), its
// "{name}.toc" is readable and has a "## Interface:" line, and every file the .toc lists
// opens for reading.
Result<void> check_addon_folder(const std::filesystem::path& folder, std::string_view name);

// The version of `name` installed in the client folder `dir`: nothing when no .toc of it can
// be read, "unknown" when the .toc has no "## Version:" line, else that line's version.
std::optional<std::string> installed_addon_version(const std::filesystem::path& dir, std::string_view name);

// One object per client that is used (not ignored, flavor not other), in list order:
// {"addons": {"LK-Speed": version or null, "LK-Stats": version or null}, "flavor": text}.
Json installed_addons(const std::vector<Client>& clients);

// Deletes a folder with everything in it, read-only files and folders too; true when it is gone.
bool remove_folder(const std::filesystem::path& folder);

}  // namespace lk
