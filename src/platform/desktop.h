// How the installed program appears on the user's desktop: its registration (launcher,
// larkspur:// link handler, uninstall entry), its start-up entry, the Downloads folder, and
// removing files the running program still uses. Everything is per user; nothing needs
// administrator rights.
//
// Windows: the Uninstall and Classes\larkspur keys under HKEY_CURRENT_USER, a Start-menu
// shortcut, the Run value. Here (freedesktop):
//   $XDG_DATA_HOME/applications/larkspur.desktop  launcher; handles x-scheme-handler/larkspur
//                                                 and offers "Uninstall Larkspur" as an action
//   larkspur.png beside the program                the launcher's icon
//   $XDG_CONFIG_HOME/autostart/larkspur.desktop    start-up entry, runs the program --background
// The launcher becomes the default link handler through xdg-mime when that tool is present.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

struct ProgramRegistration {
  fs::path program;  // the installed program
  fs::path install_dir;
  std::string version;
  std::string site;            // the website host, for the "about" address
  std::string_view icon_png;  // written beside the program where the desktop needs an icon file
};

// Writes the launcher, the link handler and the uninstall entry for `r.program`, replacing
// earlier ones. Fails only when the launcher itself (Windows: the uninstall or link-handler
// key) cannot be written; the rest is best effort.
Result<void> write_program_registration(const ProgramRegistration& r);

// Removes everything write_program_registration made; failures are ignored.
void remove_program_registration();

// The start-up entry that starts `program` with --background at log-on.
Result<void> write_startup_entry(const fs::path& program);
// Removes it; a missing entry is no failure.
Result<void> remove_startup_entry();

// The user's Downloads folder; nothing when it cannot be determined.
std::optional<fs::path> downloads_dir();

// The folder under which the per-user data folder lies when the system names none
// (C:\Users\Public on Windows; the account's home folder from the user database here).
fs::path fallback_data_dir();

// Deletes a file, or a folder with everything in it, once this process has ended. Windows
// cannot delete a running program's file, so a hidden shell waits a few seconds and deletes
// it; here the file goes at once, since a running program's file may be unlinked.
void delete_after_exit(const fs::path& path);

}  // namespace lk::platform
