// Paths and where things are: UTF-8 text of paths, environment variables, the per-user data
// folder, final paths and this program's own executable.
//
// Paths are std::filesystem::path; text crossing into JSON or logs goes through
// path_to_utf8 / path_from_utf8 so non-ASCII folder names survive on every system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

std::string path_to_utf8(const fs::path& p);
fs::path path_from_utf8(std::string_view utf8);

// The value of an environment variable, or nothing when unset.
std::optional<std::string> env(const char* name);

// Per-user data folder (LocalAppData on Windows, $XDG_DATA_HOME or ~/.local/share here), or
// nothing when it cannot be determined.
std::optional<fs::path> local_app_data_dir();

// The final form of a path with links resolved; the path unchanged when that fails.
fs::path final_path_or_same(const fs::path& p);

// This program's own executable.
Result<fs::path> own_executable_path();

}  // namespace lk::platform
