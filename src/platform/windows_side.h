// Where the game runs on Windows itself: the registry's HKEY_LOCAL_MACHINE and the drive
// letters, read by windows/windows_side.cpp. posix/windows_side.cpp answers nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::platform {

// True where Windows programs such as the game run on the system itself. Elsewhere they run
// under Wine, whose prefixes keep their registry and drives as plain files that the game side
// reads by itself; the functions below then answer nothing.
bool runs_windows_natively();

// A string value (REG_SZ) of a key under HKEY_LOCAL_MACHINE, opened for reading; nothing when
// the key or the value is missing or the value is not a string.
std::optional<std::string> hklm_string(std::string_view key, std::string_view name);

// The names of the direct subkeys of a key under HKEY_LOCAL_MACHINE, in the registry's order.
std::vector<std::string> hklm_subkeys(std::string_view key);

// The drive letters from C to Z, upper-case, whose root (such as C:\ for C) exists. A drive without media
// is left out without asking the user to insert one.
std::vector<char> drive_letters();

}  // namespace lk::platform
