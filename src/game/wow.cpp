#include "game/wow.h"

#include <algorithm>
#include <set>

#include "core/any_case.h"
#include "core/ascii.h"
#include "core/text.h"
#include "game/folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// .flavor.info holds a line or two; anything past this is not read.
constexpr std::size_t kFlavorInfoReadLimit = 65536;

std::string file_name(const fs::path& p) { return platform::path_to_utf8(p.filename()); }

fs::path without_trailing_separators(fs::path p) {
  while (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool has_game_subfolder(const fs::path& dir) {
  return std::ranges::any_of(sorted_subfolders(dir),
                             [](const fs::path& sub) { return is_game_folder_name(file_name(sub)); });
}

// The root that a candidate points at, trying the path, its parent and its grandparent.
std::optional<fs::path> root_of(const fs::path& candidate) {
  fs::path level = without_trailing_separators(candidate);
  for (int i = 0; i < 3 && !level.empty(); ++i) {
    if (is_folder(level)) {
      if (is_game_folder_name(file_name(level))) return level.parent_path();
      if (has_game_subfolder(level)) return level;
    }
    fs::path parent = level.parent_path();
    if (parent == level) break;
    level = std::move(parent);
  }
  return std::nullopt;
}

bool looks_like_client(const fs::path& dir) {
  return is_folder(child_any_case(dir, "WTF")) || is_folder(child_any_case(dir, "Interface")) ||
         is_folder(child_any_case(dir, "Logs")) || is_file(dir / ".flavor.info");
}

// Whether a line of `text`, white space around it ignored, is exactly `wanted`.
bool has_line(std::string_view text, std::string_view wanted) {
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (trim(text.substr(at, end - at)) == wanted) return true;
    at = end + 1;
  }
  return false;
}

void decide_flavor(Client& c) {
  const std::string name = ascii_lower(c.folder);
  if (name.find("forever") != std::string::npos) {
    c.flavor = Flavor::Forever;
    c.flavor_source = "folder name " + c.folder;
    return;
  }
  if (name == "_classic_era_") {
    c.flavor = Flavor::ClassicEra;
    c.flavor_source = "folder name " + c.folder;
    return;
  }
  if (auto info = platform::read_file_head(c.dir / ".flavor.info", kFlavorInfoReadLimit)) {
    const std::string text = ascii_lower(*info);
    auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    // The launcher writes a header line, then the product code: "wowf" for WoW: Forever.
    const bool forever = has("forever") || has_line(text, "wowf");
    if (forever || (has("wow_classic_era") && !has("ptr") && !has("beta"))) {
      c.flavor = forever ? Flavor::Forever : Flavor::ClassicEra;
      c.flavor_source = ".flavor.info";
      return;
    }
  }
  // LK-Stats was called Larkspur in its first releases.
  if (!saved_variables_files(c.dir, "LK-Stats").empty() || !saved_variables_files(c.dir, "Larkspur").empty()) {
    c.flavor = Flavor::Forever;
    c.flavor_source = "LK-Stats saved data";
    return;
  }
  c.flavor = Flavor::Other;
  c.flavor_source = "not a client we use";
}

void apply_override(Client& c, const std::map<std::string, std::string>& overrides) {
  auto it = overrides.find(platform::path_to_utf8(c.dir));
  if (it == overrides.end()) return;
  if (it->second == "ignore") {
    c.ignored = true;
  } else if (it->second == "forever" || it->second == "classic_era") {
    c.flavor = it->second == "forever" ? Flavor::Forever : Flavor::ClassicEra;
    c.flavor_source = "set by you";
  }
}

fs::path lua_file(const fs::path& folder, std::string_view addon) {
  return path_any_case(folder, {"SavedVariables", std::string(addon) + ".lua"});
}

std::vector<fs::path> account_folders(const fs::path& dir) { return sorted_subfolders(path_any_case(dir, {"WTF", "Account"})); }

std::vector<fs::path> used_account_folders(const Client& client) {
  auto folders = account_folders(client.dir);
  std::erase_if(folders, [&](const fs::path& account) {
    return std::find(client.left_out_accounts.begin(), client.left_out_accounts.end(), file_name(account)) !=
           client.left_out_accounts.end();
  });
  return folders;
}

std::vector<fs::path> lua_files(const std::vector<fs::path>& accounts, std::string_view addon) {
  std::vector<fs::path> out;
  for (const auto& account : accounts)
    if (auto file = lua_file(account, addon); is_file(file)) out.push_back(std::move(file));
  return out;
}

std::vector<fs::path> character_lua_files(const std::vector<fs::path>& accounts, std::string_view addon) {
  std::vector<fs::path> out;
  for (const auto& account : accounts) {
    for (const auto& realm : sorted_subfolders(account)) {
      if (ascii_iequals(file_name(realm), "SavedVariables")) continue;
      for (const auto& character : sorted_subfolders(realm))
        if (auto file = lua_file(character, addon); is_file(file)) out.push_back(std::move(file));
    }
  }
  return out;
}

}  // namespace

std::string_view flavor_name(Flavor flavor) {
  switch (flavor) {
    case Flavor::Forever:
      return "forever";
    case Flavor::ClassicEra:
      return "classic_era";
    case Flavor::Other:
      break;
  }
  return "other";
}

std::string path_key(const fs::path& path) {
  return ascii_lower(platform::path_to_utf8(platform::final_path_or_same(path)));
}

bool is_game_folder_name(std::string_view name) { return name.size() > 2 && name.front() == '_' && name.back() == '_'; }

std::vector<Client> find_clients(const Settings& settings) {
  std::vector<Candidate> candidates;
  for (const auto& root : settings.wow_roots)
    candidates.push_back({platform::path_from_utf8(root), "your game folders"});
  for_each_windows_side([&](const WindowsSide& side) {
    for (auto& c : install_candidates(side)) candidates.push_back(std::move(c));
  });
  auto clients = clients_from_candidates(candidates, settings.client_overrides);
  for (Client& c : clients) {
    for (const auto& [account, used] : wow_account_choices(settings, c))
      if (!used) c.left_out_accounts.push_back(account);
  }
  return clients;
}

std::vector<Client> clients_from_candidates(const std::vector<Candidate>& candidates,
                                            const std::map<std::string, std::string>& overrides) {
  std::vector<Candidate> roots;
  std::set<std::string> keys;
  for (const auto& candidate : candidates) {
    auto root = root_of(candidate.path);
    if (root && keys.insert(path_key(*root)).second) roots.push_back({std::move(*root), candidate.source});
  }

  std::vector<Client> out;
  for (const auto& root : roots) {
    for (const auto& dir : sorted_subfolders(root.path)) {
      Client c;
      c.folder = file_name(dir);
      if (!is_game_folder_name(c.folder) || !looks_like_client(dir)) continue;
      c.root = root.path;
      c.dir = dir;
      c.root_source = root.source;
      decide_flavor(c);
      apply_override(c, overrides);
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<std::string> wow_account_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& account : account_folders(dir)) out.push_back(file_name(account));
  return out;
}

std::string wow_accounts_key(const Client& client) { return platform::path_to_utf8(client.dir); }

std::map<std::string, bool> wow_account_choices(const Settings& settings, const Client& client) {
  std::map<std::string, bool> out;
  if (settings.wow_accounts.empty()) return out;
  const std::string own = wow_accounts_key(client);
  const std::string key = path_key(client.dir);
  for (const auto& [dir, choices] : settings.wow_accounts)
    if (dir != own && path_key(platform::path_from_utf8(dir)) == key) out.insert(choices.begin(), choices.end());
  if (auto exact = settings.wow_accounts.find(own); exact != settings.wow_accounts.end())
    for (const auto& [account, used] : exact->second) out[account] = used;
  return out;
}

std::vector<fs::path> saved_variables_files(const fs::path& dir, std::string_view addon) {
  return lua_files(account_folders(dir), addon);
}

std::vector<fs::path> saved_variables_files(const Client& client, std::string_view addon) {
  return lua_files(used_account_folders(client), addon);
}

std::vector<fs::path> per_character_saved_variables(const fs::path& dir, std::string_view addon) {
  return character_lua_files(account_folders(dir), addon);
}

std::vector<fs::path> per_character_saved_variables(const Client& client, std::string_view addon) {
  return character_lua_files(used_account_folders(client), addon);
}

fs::path addons_dir(const fs::path& dir) { return path_any_case(dir, {"Interface", "AddOns"}); }

fs::path addon_folder(const fs::path& dir, std::string_view addon) { return child_any_case(addons_dir(dir), addon); }

fs::path logs_dir(const fs::path& dir) { return child_any_case(dir, "Logs"); }

}  // namespace lk
