// Where the installed program lives and how the desktop knows it: the launcher (Windows: the
// uninstall entry and Start-menu shortcut), the larkspur:// link handler and the start-up entry.
//
// Install folder: "Programs/Larkspur" under the per-user data folder (%LOCALAPPDATA% on
// Windows, $XDG_DATA_HOME or ~/.local/share here), beside the home folder rather than in it.
// The program file in it is "Larkspur.exe" on Windows and "larkspur" here; beside it, for a
// moment, the ".installing" copy of a self-install and the ".new"/".old" copies of an update.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace lk {

std::filesystem::path install_dir();
std::filesystem::path installed_exe();

// True when `program` is the installed program's file itself.
bool is_installed_program(const std::filesystem::path& program);

// Writes the launcher, the link handler and the uninstall entry for `program`, replacing the
// old ones, so they always name the current program and version. Fails only when the
// registration cannot be written at all.
Result<void> register_program(const std::filesystem::path& program);

// Writes the start-up entry for `program`, or removes it when given none.
Result<void> set_startup_entry(const std::optional<std::filesystem::path>& program);

// Removes what register_program and set_startup_entry wrote; failures are ignored.
void remove_registration();

}  // namespace lk
