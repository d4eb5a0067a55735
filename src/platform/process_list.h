// The processes running on the system: the list (Toolhelp on Windows, /proc here), a
// process's executable and, for Wine's processes, its environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lk::platform {

namespace fs = std::filesystem;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;                       // the executable's file name as the process list gives it
  std::vector<std::string> command_line;  // the arguments where the list carries them (/proc); else empty
};

// Every process of the system at one moment; nothing when the list cannot be taken.
std::optional<std::vector<ProcessEntry>> list_processes();

// The full path of a running process's executable; nothing when the process cannot be opened
// or queried (it ended, or belongs to someone else).
std::optional<fs::path> process_executable(std::uint32_t pid);

// A running process's environment as "NAME=value" entries; nothing when it cannot be read.
// Only used for processes run by Wine, so the Windows backend may always answer nothing.
std::optional<std::vector<std::string>> process_environment(std::uint32_t pid);

}  // namespace lk::platform
