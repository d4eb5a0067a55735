// Finding the user's Wine prefixes: the folders where Wine, Proton, Lutris, Bottles and Heroic
// keep a Windows installation (a drive_c folder beside the registry files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

// The user's folders the search starts from, taken from the environment; relative paths there
// are ignored rather than taken from whatever folder the program runs in.
struct WinePlaces {
  std::filesystem::path home;                       // $HOME; empty when unknown
  std::optional<std::filesystem::path> wineprefix;  // $WINEPREFIX
  std::filesystem::path config_home;                // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path data_home;                  // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path media_root;                 // where removable drives are mounted: /run/media

  static WinePlaces from_environment();
};

// The prefixes, each listed once (by its resolved path, in the form first found), and only
// when it holds a drive_c folder, in this order:
//   $WINEPREFIX; ~/.wine;
//   the "prefix:" of each Lutris game in <config_home>/lutris/games/*.yml and
//     <data_home>/lutris/games/*.yml (and the same in Lutris' Flatpak folders);
//   each ~/Games/*;
//   each Bottles bottle in <data_home>/bottles/bottles/* (and in Bottles' Flatpak folders);
//   the "winePrefix" of each game in Heroic's <config_home>/heroic/GamesConfig/*.json (and in
//     Heroic's Flatpak folder), or its "pfx" folder for Proton, then Heroic's default places
//     ~/Games/Heroic/Prefixes/default/* and the older ~/Games/Heroic/Prefixes/*;
//   each steamapps/compatdata/*/pfx of every Steam library: the Steam folders themselves
//     (<data_home>/Steam, ~/.steam/steam, ~/.steam/root, the Flatpak and Snap ones), the
//     libraries their libraryfolders.vdf names, and the libraries on removable drives and SD
//     cards (<media_root>/*/ and <media_root>/<user>/*/, holding steamapps or
//     SteamLibrary/steamapps); a launcher's prefix that NonSteamLaunchers made on the Steam
//     Deck (compatdata/NonSteamLaunchers/pfx, or one per launcher) is one of these;
//   each winetricks prefix in <data_home>/wineprefixes/* and PlayOnLinux prefix in
//     ~/.PlayOnLinux/wineprefix/*.
// Folders within one place are taken in sorted order. Unreadable places give nothing.
std::vector<std::filesystem::path> find_wine_prefixes(const WinePlaces& places);

// The game's prefix named in a Lutris game configuration: the "prefix:" entry of its "game:"
// section, unquoted, with a leading "~/" taken as `home`. Nothing when it has none.
std::optional<std::filesystem::path> lutris_prefix(std::string_view yml, const std::filesystem::path& home);

// The "winePrefix" values in a Heroic GamesConfig file (an object of games, each with its
// settings), in file order; a leading "~/" is taken as `home`. Nothing for text that is not
// such an object.
std::vector<std::filesystem::path> heroic_prefixes(std::string_view json, const std::filesystem::path& home);

// The library folders named in a Steam libraryfolders.vdf: every "path" value, and in the
// older form the numbered entries of the top section, in file order.
std::vector<std::string> steam_library_paths(std::string_view vdf);

}  // namespace lk
