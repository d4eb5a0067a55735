#include "game/process_watch.h"

#include <algorithm>

#include "core/ascii.h"
#include "game/wine_prefix.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class SystemProcesses final : public ProcessSource {
 public:
  std::optional<std::vector<platform::ProcessEntry>> list() const override { return platform::list_processes(); }
  std::optional<fs::path> executable(std::uint32_t pid) const override { return platform::process_executable(pid); }
  std::optional<std::vector<std::string>> environment(std::uint32_t pid) const override {
    return platform::process_environment(pid);
  }
};

std::string_view last_component(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_wine_loader(std::string_view program) { return ascii_lower(last_component(program)).starts_with("wine"); }

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

// The executable of a game run by Wine, mapped through the prefix named in its environment.
std::optional<fs::path> wine_executable(std::uint32_t pid, const std::string& windows_path,
                                        const ProcessSource& processes) {
  auto env = processes.environment(pid);
  if (!env) return std::nullopt;
  fs::path prefix;
  if (auto named = env_value(*env, "WINEPREFIX"); named && !named->empty()) {
    prefix = platform::path_from_utf8(*named);
  } else {
    auto home = env_value(*env, "HOME");
    if (!home || home->empty()) home = platform::env("HOME");
    if (!home || home->empty()) return std::nullopt;
    prefix = platform::path_from_utf8(*home) / ".wine";
  }
  return wine_path_to_local(prefix, windows_path);
}

std::optional<fs::path> game_executable(const platform::ProcessEntry& entry,
                                        const std::optional<std::string>& wine_path, const ProcessSource& processes) {
  if (wine_path) return wine_executable(entry.pid, *wine_path, processes);
  auto exe = processes.executable(entry.pid);
  // A Wine process whose Windows path was not found shows only the loader: its place is unknown.
  if (exe && is_wine_loader(platform::path_to_utf8(*exe))) return std::nullopt;
  return exe;
}

}  // namespace

const ProcessSource& system_processes() {
  static const SystemProcesses instance;
  return instance;
}

bool is_game_executable_name(std::string_view name) {
  const std::string n = ascii_lower(last_component(name));
  for (std::string_view word : {"voiceproxy", "launcher", "error", "battle.net"})
    if (n.find(word) != std::string::npos) return false;
  if (n.size() < 3) return false;
  return (n.starts_with("wow") && n.size() > 3 && n.ends_with(".exe")) || n.starts_with("world of warcraft");
}

std::optional<std::string> wine_program_path(const std::vector<std::string>& command_line) {
  if (command_line.empty()) return std::nullopt;
  if (is_windows_drive_path(command_line[0])) return command_line[0];
  if (!is_wine_loader(command_line[0])) return std::nullopt;
  // wine-preloader, then wine itself, then the program.
  for (std::size_t i = 1; i < std::min<std::size_t>(command_line.size(), 3); ++i)
    if (is_windows_drive_path(command_line[i])) return command_line[i];
  return std::nullopt;
}

RunningWow scan_wow_processes(const std::vector<Client>& clients, const ProcessSource& processes) {
  RunningWow result;
  auto list = processes.list();
  if (!list) return result;

  std::vector<std::optional<fs::path>> games;
  for (const auto& entry : *list) {
    auto wine_path = wine_program_path(entry.command_line);
    if (!is_game_executable_name(wine_path ? *wine_path : entry.name)) continue;
    result.any_running = true;
    games.push_back(game_executable(entry, wine_path, processes));
  }
  if (games.empty()) return result;

  // A key lies within a folder's key when it continues it with a separator, so that a game in
  // _classic_era_ptr_ does not mark _classic_era_ running.
  auto within = [](std::string_view key, std::string_view folder) {
    if (!key.starts_with(folder)) return false;
    return key.size() == folder.size() || folder.ends_with('/') || folder.ends_with('\\') ||
           key[folder.size()] == '/' || key[folder.size()] == '\\';
  };
  struct Keys {
    std::string dir, root;
  };
  std::vector<Keys> keys;
  for (const auto& c : clients) keys.push_back({path_key(c.dir), path_key(c.root)});
  for (const auto& exe : games) {
    if (!exe) {
      result.unplaced_game = true;
      continue;
    }
    const std::string k = path_key(*exe);
    bool placed = false;
    for (const auto& client : keys) {
      if (!within(k, client.dir)) continue;
      result.running_dirs.insert(client.dir);
      placed = true;
    }
    if (!placed && std::ranges::any_of(keys, [&](const Keys& client) { return within(k, client.root); }))
      result.unplaced_game = true;
  }
  return result;
}

bool client_running(const RunningWow& running, const fs::path& dir) {
  return running.unplaced_game || running.running_dirs.contains(path_key(dir));
}

}  // namespace lk
