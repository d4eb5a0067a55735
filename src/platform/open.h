// Opening a web address or a folder with the desktop's default program.
#pragma once

#include <string>

namespace lk::platform {

// Opens a web address or a folder with the desktop's default program (ShellExecuteW "open",
// xdg-open here) and does not wait for it; whether that worked is not reported. LK_OPEN_COMMAND,
// when set, is run instead with the target as its one argument (tests, automation).
void open_with_shell(const std::string& target);

}  // namespace lk::platform
