// Looking up a helper program of the desktop (xdg-mime, zenity, ...) on PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lk::platform::posix {

// The first executable file of that name in a PATH folder; nothing when there is none.
std::optional<std::string> find_program(std::string_view name);

}  // namespace lk::platform::posix
