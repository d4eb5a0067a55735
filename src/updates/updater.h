// Replacing the running program with a newer release: write it beside the installed one,
// make it prove that it runs and is the promised version, swap the two files while the old
// program still runs, and start the new one. The caller ends the old process afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk {

struct UpdatePlaces {
  std::filesystem::path install_dir;  // where the installed program lives
  std::filesystem::path work_dir;     // "update" in the home folder; removed at the end
};

// The installed program, and the new and old copies beside it during an update
// ("Larkspur.exe", "Larkspur.new.exe", "Larkspur.old.exe" on Windows).
std::filesystem::path installed_program(const std::filesystem::path& install_dir);
std::filesystem::path new_program(const std::filesystem::path& install_dir);
std::filesystem::path old_program(const std::filesystem::path& install_dir);

// On success the new program runs (started with "--updated-from" and the running version)
// and the caller must end this process. On failure this program stays installed and runs on.
Result<void> hand_over_update(std::string_view program, std::string_view version, const UpdatePlaces& places);

}  // namespace lk
