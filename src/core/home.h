// The per-user home folder that holds every file the program owns.
#pragma once

#include <filesystem>
#include <string_view>

namespace lk {

// LK_HOME when set (used unchanged); else "Larkspur" under the per-user data folder; else
// the relative ".larkspur". Looked up afresh on every call, never fails.
std::filesystem::path home_dir();

// home_dir() joined with one of the fixed names ("settings.json", "outbox", ...).
std::filesystem::path home_file(std::string_view name);

}  // namespace lk
