// One Wine prefix as a Windows side: its registry file system.reg, its drives (the links in
// dosdevices) and the mapping of its Windows paths to paths of this system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "game/registry_file.h"
#include "game/windows_side.h"

namespace lk {

class WinePrefix final : public WindowsSide {
 public:
  // Reads the prefix's system.reg; a missing or unreadable file gives an empty registry.
  explicit WinePrefix(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  std::string name() const override;
  std::optional<std::string> hklm_string(std::string_view key, std::string_view value) const override;
  std::vector<std::string> hklm_subkeys(std::string_view key) const override;
  std::optional<std::string> program_data() const override;
  std::vector<char> drive_letters() const override;
  std::optional<std::filesystem::path> local_path(std::string_view windows_path) const override;

 private:
  std::filesystem::path folder_;
  RegistryFile registry_;
};

// True for an absolute Windows path on a drive: a letter, a colon and a separator.
bool is_windows_drive_path(std::string_view path);

// The folder of this system behind drive `letter` of the prefix: the target of its dosdevices
// entry (such as "c:" -> "../drive_c"), or the prefix's drive_c for C when dosdevices has no
// entry for it. Nothing when the drive does not exist.
std::optional<std::filesystem::path> wine_drive_root(const std::filesystem::path& prefix, char letter);

// The path of this system that a Windows path of the prefix names. Takes drive paths with
// either separator ("C:\Games\x", "d:/x") and rooted paths without a drive, which Wine puts on
// drive C. Like Wine, a component that exists in another letter case is spelled as on disk;
// the components after the first missing one stay as given. Nothing for relative, UNC and
// device paths and for drives the prefix lacks.
std::optional<std::filesystem::path> wine_path_to_local(const std::filesystem::path& prefix,
                                                        std::string_view windows_path);

}  // namespace lk
