// Whether the game is running, and in which client folders. Nothing is kept between scans.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/wow.h"
#include "platform/process_list.h"

namespace lk {

struct RunningWow {
  bool any_running = false;            // at least one game process was found
  bool unplaced_game = false;          // a game process lies in no listed client, or its path is unknown
  std::set<std::string> running_dirs;  // path keys of the client folders that hold a running game

  bool operator==(const RunningWow&) const = default;
};

// What a scan reads of the running processes: the system's (process_list.h) in the program, a
// fixed table in tests.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  virtual std::optional<std::vector<platform::ProcessEntry>> list() const = 0;
  virtual std::optional<std::filesystem::path> executable(std::uint32_t pid) const = 0;
  virtual std::optional<std::vector<std::string>> environment(std::uint32_t pid) const = 0;
};

const ProcessSource& system_processes();

// One look at the processes. A game process marks every client whose folder holds its
// executable (by path key, at a separator); one whose path cannot be read, or that runs from a
// known root outside every client, sets unplaced_game; one elsewhere only sets any_running.
// With no process list nothing is running.
//
// A game run by Wine is known by its command line, which begins with its Windows path; that
// path is mapped to this system through the process's prefix (WINEPREFIX in its environment,
// else ~/.wine).
RunningWow scan_wow_processes(const std::vector<Client>& clients, const ProcessSource& processes = system_processes());

// True when `unplaced_game` is set or the folder's path key is in `running_dirs`.
bool client_running(const RunningWow& running, const std::filesystem::path& dir);

// The rule on an executable's name, after its last "/" or "\", ASCII-lower-cased: not the game
// when it contains "voiceproxy", "launcher", "error" or "battle.net" or is shorter than three
// characters; the game when it is "wow" + something + ".exe" or begins with "world of warcraft".
bool is_game_executable_name(std::string_view name);

// The Windows path of the program that a Wine process runs: its first argument when that is a
// Windows drive path, or the first such argument after a Wine loader ("wine64 C:\...").
std::optional<std::string> wine_program_path(const std::vector<std::string>& command_line);

}  // namespace lk
