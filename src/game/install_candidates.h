// The places a Windows side names as possible game installations, before any of them is
// checked: the registry, the game launcher's product database and the usual folders of each
// drive.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game/windows_side.h"

namespace lk {

struct Candidate {
  std::filesystem::path path;
  std::string source;  // where the path came from, for diagnostics
};

// In this order: InstallPath and GamePath of the game's key (32-bit view first); the
// InstallLocation of every uninstall entry whose DisplayName contains "World of Warcraft";
// the paths in the launcher's product.db under ProgramData; for each drive C to Z, the
// usual installation folders. Windows paths are mapped through the side; anything missing or
// unreadable contributes nothing.
std::vector<Candidate> install_candidates(const WindowsSide& side);

inline constexpr std::size_t kProductDbReadLimit = 8388608;

// The installation paths in the bytes of the launcher's product database (at most the first
// kProductDbReadLimit bytes are looked at): each run of at least 8 bytes of printable UTF-8 that
// holds "World of Warcraft", cut right after it and started at the drive letter before its
// first ":/" or ":\", else at its first "/", in Windows' form (backslashes). Sorted, without
// duplicates.
std::vector<std::string> product_db_paths(std::string_view bytes);

}  // namespace lk
