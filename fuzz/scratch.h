// A folder of this process's own under the system's temporary folder, for targets that work on
// files; made at start (scratch_home.cpp), removed when the process ends. LK_HOME points into
// it, so whatever the code under test logs or keeps in the home folder stays there too.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace lk_fuzz {

inline void remove_scratch();

inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    const auto d = std::filesystem::temp_directory_path() / ("lk-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "home");
    ::setenv("LK_HOME", (d / "home").c_str(), 1);
    return d;
  }();
  // Registered after `dir` exists, so it runs before `dir` is destroyed.
  [[maybe_unused]] static const bool cleanup = std::atexit(remove_scratch) == 0;
  return dir;
}

inline void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
}

// Makes `dir` (under the scratch folder) an empty folder.
inline void empty_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
}

}  // namespace lk_fuzz
