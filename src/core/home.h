// The per-user home folder that holds every file the program owns.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace lk {

// LK_HOME when set (used unchanged); else "Larkspur" under the per-user data folder; else
// the relative ".larkspur". Looked up afresh on every call, never fails.
std::filesystem::path home_dir();

// home_dir() joined with one of the fixed names ("settings.json", "outbox", ...).
std::filesystem::path home_file(std::string_view name);

// Every file and folder name the program makes in the home folder, transient and damaged-file
// copies included. The uninstall removes these and nothing else, so a home folder that also
// holds other files keeps them. A new file in the home folder belongs in this list.
std::span<const std::string_view> home_entry_names();

}  // namespace lk
