#include "game/wine_discovery.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "game/folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sorted_files_with_extension(const fs::path& dir, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == extension && it->is_regular_file(ec)) out.push_back(it->path());
  std::ranges::sort(out);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A YAML scalar on one line: quoted ('' doubles a quote, \ escapes in double quotes) or plain
// up to a comment.
std::string yaml_scalar(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      out += v[i];
      if (v[i] == '\'' && v[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  if (auto hash = v.find(" #"); hash != std::string_view::npos) v = trim(v.substr(0, hash));
  return std::string(v);
}

// Tokens of Valve's KeyValues text: quoted or bare strings and braces; "//" comments.
class VdfTokens {
 public:
  explicit VdfTokens(std::string_view text) : rest_(text) {}

  enum class Kind { String, Open, Close, End };
  Kind next(std::string& text) {
    for (;;) {
      while (!rest_.empty() && std::string_view(" \t\r\n").find(rest_.front()) != std::string_view::npos)
        rest_.remove_prefix(1);
      if (rest_.starts_with("//")) {
        auto nl = rest_.find('\n');
        rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl);
        continue;
      }
      break;
    }
    if (rest_.empty()) return Kind::End;
    const char c = rest_.front();
    if (c == '{' || c == '}') {
      rest_.remove_prefix(1);
      return c == '{' ? Kind::Open : Kind::Close;
    }
    text.clear();
    if (c == '"') {
      rest_.remove_prefix(1);
      while (!rest_.empty() && rest_.front() != '"') {
        if (rest_.front() == '\\' && rest_.size() > 1) {
          rest_.remove_prefix(1);
          const char e = rest_.front();
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          text += rest_.front();
        }
        rest_.remove_prefix(1);
      }
      if (!rest_.empty()) rest_.remove_prefix(1);
      return Kind::String;
    }
    while (!rest_.empty() && std::string_view(" \t\r\n{}\"").find(rest_.front()) == std::string_view::npos) {
      text += rest_.front();
      rest_.remove_prefix(1);
    }
    return Kind::String;
  }

 private:
  std::string_view rest_;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Collects prefixes in order, once each by resolved path, when they hold drive_c.
class PrefixList {
 public:
  void add(const fs::path& folder) {
    if (folder.empty() || !is_folder(folder / "drive_c")) return;
    if (seen_.insert(platform::final_path_or_same(folder)).second) list_.push_back(folder);
  }
  std::vector<fs::path> take() { return std::move(list_); }

 private:
  std::vector<fs::path> list_;
  std::set<fs::path> seen_;
};

// Folders on removable drives that may hold a Steam library: each drive's top folder and,
// where the desktop mounts drives per user (/run/media/<user>/<label>), each folder below.
std::vector<fs::path> removable_drive_folders(const fs::path& media_root) {
  std::vector<fs::path> out;
  if (media_root.empty()) return out;
  for (const auto& drive : sorted_subfolders(media_root)) {
    out.push_back(drive);
    for (const auto& below : sorted_subfolders(drive)) out.push_back(below);
  }
  return out;
}

// The Steam folders, then the libraries they name, then those on removable drives, each once.
std::vector<fs::path> steam_libraries(const WinePlaces& places) {
  std::vector<fs::path> roots;
  if (!places.data_home.empty()) roots.push_back(places.data_home / "Steam");
  if (!places.home.empty()) {
    for (const char* sub : {".steam/steam", ".steam/root", ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                            ".var/app/com.valvesoftware.Steam/data/Steam", "snap/steam/common/.local/share/Steam"})
      roots.push_back(places.home / sub);
  }
  std::vector<fs::path> libraries;
  std::set<fs::path> seen;
  auto add = [&](const fs::path& folder) {
    if (is_folder(folder) && seen.insert(platform::final_path_or_same(folder)).second) libraries.push_back(folder);
  };
  for (const auto& root : roots) add(root);
  const std::size_t steam_folders = libraries.size();
  for (std::size_t i = 0; i < steam_folders; ++i) {
    for (const char* vdf : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
      auto text = platform::read_file(libraries[i] / vdf);
      if (!text) continue;
      for (const auto& path : steam_library_paths(*text)) add(platform::path_from_utf8(path));
    }
  }
  for (const auto& folder : removable_drive_folders(places.media_root)) {
    if (is_folder(folder / "steamapps")) add(folder);
    if (is_folder(folder / "SteamLibrary" / "steamapps")) add(folder / "SteamLibrary");
  }
  return libraries;
}

fs::path from_home(std::string_view value, const fs::path& home) {
  if (value == "~" || value.starts_with("~/")) {
    if (home.empty()) return {};
    return home / platform::path_from_utf8(value.substr(std::min<std::size_t>(2, value.size())));
  }
  fs::path p = platform::path_from_utf8(value);
  return p.is_absolute() ? p : fs::path();
}

}  // namespace

WinePlaces WinePlaces::from_environment() {
  WinePlaces places;
  auto absolute = [](const std::optional<std::string>& value) -> std::optional<fs::path> {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return platform::path_from_utf8(*value);
  };
  if (auto home = absolute(platform::env("HOME"))) places.home = *home;
  places.wineprefix = absolute(platform::env("WINEPREFIX"));
  places.config_home =
      absolute(platform::env("XDG_CONFIG_HOME")).value_or(places.home.empty() ? fs::path() : places.home / ".config");
  places.data_home = absolute(platform::env("XDG_DATA_HOME"))
                         .value_or(places.home.empty() ? fs::path() : places.home / ".local" / "share");
  places.media_root = "/run/media";
  return places;
}

std::vector<fs::path> find_wine_prefixes(const WinePlaces& places) {
  PrefixList prefixes;
  const fs::path& home = places.home;
  auto in_home = [&](const char* sub) { return home.empty() ? fs::path() : home / sub; };
  auto data = [&](const char* sub) { return places.data_home.empty() ? fs::path() : places.data_home / sub; };
  auto each_subfolder = [&](const fs::path& dir) {
    if (dir.empty()) return;
    for (const auto& folder : sorted_subfolders(dir)) prefixes.add(folder);
  };

  if (places.wineprefix) prefixes.add(*places.wineprefix);
  prefixes.add(in_home(".wine"));

  const fs::path lutris_games[] = {
      places.config_home.empty() ? fs::path() : places.config_home / "lutris/games",
      data("lutris/games"),
      in_home(".var/app/net.lutris.Lutris/config/lutris/games"),
      in_home(".var/app/net.lutris.Lutris/data/lutris/games"),
  };
  for (const auto& dir : lutris_games) {
    if (dir.empty()) continue;
    for (const auto& yml : sorted_files_with_extension(dir, ".yml")) {
      auto text = platform::read_file(yml);
      if (!text) continue;
      if (auto prefix = lutris_prefix(*text, home)) prefixes.add(*prefix);
    }
  }

  each_subfolder(in_home("Games"));
  each_subfolder(data("bottles/bottles"));
  each_subfolder(in_home(".var/app/com.usebottles.bottles/data/bottles/bottles"));

  // Heroic keeps Wine prefixes as they are and Proton ones with the prefix in "pfx".
  auto wine_or_proton = [&](const fs::path& folder) {
    prefixes.add(folder);
    if (!folder.empty()) prefixes.add(folder / "pfx");
  };
  const fs::path heroic_games[] = {
      places.config_home.empty() ? fs::path() : places.config_home / "heroic/GamesConfig",
      in_home(".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig"),
  };
  for (const auto& dir : heroic_games) {
    if (dir.empty()) continue;
    for (const auto& file : sorted_files_with_extension(dir, ".json")) {
      auto text = platform::read_file(file);
      if (!text) continue;
      for (const auto& prefix : heroic_prefixes(*text, home)) wine_or_proton(prefix);
    }
  }
  for (const char* defaults : {"Games/Heroic/Prefixes/default", "Games/Heroic/Prefixes"})
    if (!home.empty())
      for (const auto& folder : sorted_subfolders(home / defaults)) wine_or_proton(folder);

  for (const auto& library : steam_libraries(places))
    for (const auto& game : sorted_subfolders(library / "steamapps" / "compatdata")) prefixes.add(game / "pfx");

  each_subfolder(data("wineprefixes"));
  each_subfolder(in_home(".PlayOnLinux/wineprefix"));
  return prefixes.take();
}

std::vector<fs::path> heroic_prefixes(std::string_view json, const fs::path& home) {
  std::vector<fs::path> out;
  const auto games = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!games.is_object()) return out;
  for (const auto& [name, config] : games.items()) {
    if (!config.is_object()) continue;
    auto prefix = config.find("winePrefix");
    if (prefix == config.end() || !prefix->is_string()) continue;
    if (fs::path p = from_home(prefix->get_ref<const std::string&>(), home); !p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::optional<fs::path> lutris_prefix(std::string_view yml, const fs::path& home) {
  bool in_game = false;
  while (!yml.empty()) {
    auto nl = yml.find('\n');
    std::string_view line = yml.substr(0, nl);
    yml.remove_prefix(nl == std::string_view::npos ? yml.size() : nl + 1);
    std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    const bool top_level = line.front() != ' ' && line.front() != '\t';
    if (top_level) {
      in_game = content == "game:";
      continue;
    }
    if (!in_game || !content.starts_with("prefix:")) continue;
    fs::path prefix = from_home(yaml_scalar(trim(content.substr(7))), home);
    if (prefix.empty()) return std::nullopt;
    return prefix;
  }
  return std::nullopt;
}

std::vector<std::string> steam_library_paths(std::string_view vdf) {
  std::vector<std::string> out;
  VdfTokens tokens(vdf);
  std::string text;
  std::optional<std::string> key;
  int depth = 0;
  for (;;) {
    switch (tokens.next(text)) {
      case VdfTokens::Kind::End:
        return out;
      case VdfTokens::Kind::Open:
        ++depth;
        key.reset();
        break;
      case VdfTokens::Kind::Close:
        --depth;
        key.reset();
        break;
      case VdfTokens::Kind::String:
        if (!key) {
          key = text;
          break;
        }
        if (ascii_iequals(*key, "path") || (depth == 1 && all_digits(*key))) out.push_back(text);
        key.reset();
        break;
    }
  }
}

}  // namespace lk
