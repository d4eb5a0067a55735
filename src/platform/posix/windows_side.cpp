// Windows programs run under Wine here: no system registry and no drive letters. The game side
// finds the Wine prefixes and reads their registry files and drives itself.
#include "platform/windows_side.h"

namespace lk::platform {

bool runs_windows_natively() { return false; }

std::optional<std::string> hklm_string(std::string_view, std::string_view) { return std::nullopt; }

std::vector<std::string> hklm_subkeys(std::string_view) { return {}; }

std::vector<char> drive_letters() { return {}; }

}  // namespace lk::platform
