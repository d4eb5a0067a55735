// The rules of check_system_libraries (libraries.h) over facts gathered elsewhere, so they can
// be checked with made-up facts.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/libraries.h"

namespace lk::platform::posix {

// Every path in canonical form.
struct LibraryFacts {
  std::vector<std::filesystem::path> mapped;          // each mapped library, in load order
  std::vector<std::filesystem::path> system_folders;  // a library anywhere below one of them is the system's
  std::filesystem::path own_folder;                   // the program's folder
  std::vector<std::filesystem::path> search_folders;  // LD_LIBRARY_PATH
  std::vector<std::filesystem::path> preloaded;       // LD_PRELOAD
};

// Passes with "{count} from {folders}" (the folders the libraries came from, joined by ", ");
// otherwise the first problem: "{name} came from {path}", with " (LD_LIBRARY_PATH)" or
// " (LD_PRELOAD)" when the loader's settings brought it in, or "no library list".
LibraryCheck judge_libraries(const LibraryFacts& facts);

}  // namespace lk::platform::posix
