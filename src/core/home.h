// The per-user home folder that holds every file the program owns.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace lk {

// LK_HOME when set (used unchanged); else "Larkspur" under the per-user data folder; else
// the relative ".larkspur". Looked up afresh on every call, never fails.
std::filesystem::path home_dir();

// Creates the home folder with its parents when it is missing, open to its owner only, so that
// the files the program keeps there are private whatever their own modes. Failures are left to
// the writers, which report their own.
void create_home_dir();

// At start: creates the home folder as above, or makes an existing one owner-only. True when
// an existing folder was open to other users until now.
bool close_home_dir_to_others();

// home_dir() joined with one of the fixed names ("settings.json", "outbox", ...).
std::filesystem::path home_file(std::string_view name);

// Every file and folder name the program makes in the home folder, transient and damaged-file
// copies included. The uninstall removes these and nothing else, so a home folder that also
// holds other files keeps them. A new file in the home folder belongs in this list.
std::span<const std::string_view> home_entry_names();

}  // namespace lk
