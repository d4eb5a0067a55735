// Where Windows programs such as the game are installed: the PC itself on Windows, each Wine
// prefix of the user elsewhere. The game search asks each side the same questions in Windows
// terms (registry values, ProgramData, drive letters) and maps the Windows paths it finds to
// paths of this system through the side that named them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

class WindowsSide {
 public:
  virtual ~WindowsSide() = default;

  // Names the side in diagnostics: empty for the PC itself, else "Wine prefix <folder>".
  virtual std::string name() const = 0;
  // A string value of a key under HKEY_LOCAL_MACHINE.
  virtual std::optional<std::string> hklm_string(std::string_view key, std::string_view value) const = 0;
  // The direct subkeys of a key under HKEY_LOCAL_MACHINE.
  virtual std::vector<std::string> hklm_subkeys(std::string_view key) const = 0;
  // The Windows folder ProgramData.
  virtual std::optional<std::string> program_data() const = 0;
  // The drive letters C to Z whose root exists.
  virtual std::vector<char> drive_letters() const = 0;
  // The path of this system that a Windows path names; nothing when it names no place here.
  virtual std::optional<std::filesystem::path> local_path(std::string_view windows_path) const = 0;
};

// Calls `visit` with each side of this machine: Windows itself, or each Wine prefix found in
// the user's usual places (see wine_discovery.h). One side exists at a time, so only one
// prefix's registry file is held in memory.
void for_each_windows_side(const std::function<void(const WindowsSide&)>& visit);

}  // namespace lk
