// The text of the freedesktop files behind desktop.h, kept apart from the file work so it can
// be checked on its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lk::platform::posix {

inline constexpr std::string_view kDesktopFileName = "larkspur.desktop";
inline constexpr std::string_view kLinkType = "x-scheme-handler/larkspur";

// An Exec value that runs `program` with `args` (field codes such as "%u" pass as they are),
// each quoted where the Exec rules need it and escaped for a desktop-file string. Fails for a
// path with a control character, which no desktop file can carry.
Result<std::string> exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

// The launcher: opens the program, takes larkspur:// links and offers "Uninstall Larkspur".
Result<std::string> launcher_text(const std::filesystem::path& program, const std::filesystem::path& icon,
                                  std::string_view version, std::string_view site);

// The start-up entry: the program with --background.
Result<std::string> autostart_text(const std::filesystem::path& program);

// A mimeapps.list with larkspur.desktop taken out of the x-scheme-handler/larkspur lines (a
// line left empty goes); everything else as it was.
std::string without_link_handler(std::string_view mimeapps);

}  // namespace lk::platform::posix
