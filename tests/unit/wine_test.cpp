#include <gtest/gtest.h>

#include <array>

#include "game/wine_discovery.h"
#include "game/wine_prefix.h"
#include "game/wow.h"
#include "platform/process.h"
#include "support/game_tree.h"
#include "support/sandbox.h"
#include "support/wine_install.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using test::make_dirs;
using test::write_file;

using WineTest = test::Sandbox;

TEST_F(WineTest, WindowsPathsMapThroughThePrefixDrives) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const auto prefix = test::make_wine_prefix(root_ / "pfx");
  const auto c = prefix / "drive_c";
  make_dirs(c / "Program Files" / "Game");
  make_dirs(root_ / "d-drive" / "Data");
  fs::create_directory_symlink(root_ / "d-drive", prefix / "dosdevices" / "d:");
  struct Case {
    const char* windows;
    std::optional<fs::path> want;
  };
  const std::array cases = {
      Case{"C:\\Program Files\\Game", c / "Program Files" / "Game"},
      Case{"c:/PROGRAM FILES/game/Missing/Deeper", c / "Program Files" / "Game" / "Missing" / "Deeper"},
      Case{"C:\\Program Files\\Game\\", c / "Program Files" / "Game"},
      Case{"\\Program Files", c / "Program Files"},  // no drive: drive C
      Case{"\\\\?\\C:\\Program Files", c / "Program Files"},
      Case{"C:\\..\\..\\Program Files", c / "Program Files"},  // never above the drive's root
      Case{"d:\\data", root_ / "d-drive" / "Data"},
      Case{"E:\\Games", std::nullopt},  // the prefix has no drive E
      Case{"Program Files", std::nullopt},
      Case{"C:Program Files", std::nullopt},
      Case{"\\\\server\\share", std::nullopt},
      Case{"", std::nullopt},
  };
  for (const auto& [windows, want] : cases) EXPECT_EQ(wine_path_to_local(prefix, windows), want) << windows;

  WinePrefix side(prefix);
  EXPECT_EQ(side.drive_letters(), (std::vector<char>{'C', 'D'}));
  EXPECT_EQ(side.name(), "Wine prefix " + prefix.string());

  // A prefix without dosdevices still has its drive C.
  make_dirs(root_ / "bare" / "drive_c");
  EXPECT_EQ(wine_drive_root(root_ / "bare", 'C'), root_ / "bare" / "drive_c");
  EXPECT_EQ(wine_drive_root(root_ / "bare", 'D'), std::nullopt);
}

TEST_F(WineTest, PrefixesAreFoundInTheUsualPlacesInOrder) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const auto home = root_ / "home";
  WinePlaces places{.home = home,
                    .wineprefix = root_ / "custom",
                    .config_home = home / ".config",
                    .data_home = home / ".local" / "share",
                    .media_root = root_ / "run-media"};
  auto prefix = [](const fs::path& p) { return make_dirs(p / "drive_c").parent_path(); };
  const auto custom = prefix(root_ / "custom");
  const auto dot_wine = prefix(home / ".wine");
  const auto lutris_abs = prefix(root_ / "lutris prefixes" / "wow");
  const auto battlenet = prefix(home / "Games" / "battlenet");
  const auto lutris_new = prefix(root_ / "new-lutris");
  make_dirs(home / "Games" / "not-a-prefix");
  const auto other_game = prefix(home / "Games" / "other");
  const auto bottle = prefix(places.data_home / "bottles" / "bottles" / "WoW");
  const auto steam = places.data_home / "Steam";
  const auto proton_main = prefix(steam / "steamapps" / "compatdata" / "2000" / "pfx");
  // NonSteamLaunchers puts Battle.net into a compatdata folder of its own name.
  const auto launchers = prefix(steam / "steamapps" / "compatdata" / "NonSteamLaunchers" / "pfx");
  // SD cards and drives: the older SteamOS mount, the newer per-user one, a library folder.
  const auto sd_card = prefix(places.media_root / "deck" / "SD Card" / "steamapps" / "compatdata" / "NonSteamLaunchers" / "pfx");
  const auto sd_older = prefix(places.media_root / "mmcblk0p1" / "steamapps" / "compatdata" / "4000" / "pfx");
  const auto usb = prefix(places.media_root / "usb" / "SteamLibrary" / "steamapps" / "compatdata" / "5000" / "pfx");
  make_dirs(places.media_root / "empty");
  // Heroic: its games' settings name Wine prefixes, and Proton ones hold theirs in pfx.
  const auto heroic_wine = prefix(root_ / "heroic" / "Battle.net");
  const auto heroic_proton = prefix(home / "Games" / "Heroic" / "Prefixes" / "default" / "Proton Game" / "pfx");
  const auto heroic_flatpak = prefix(root_ / "heroic-flatpak");
  const auto heroic_default = prefix(home / "Games" / "Heroic" / "Prefixes" / "default" / "Other");
  const auto heroic_older = prefix(home / "Games" / "Heroic" / "Prefixes" / "Older");
  write_file(home / ".config" / "heroic" / "GamesConfig" / "wow.json",
             R"({"bnet": {"winePrefix": ")" + heroic_wine.string() + R"(", "wineVersion": {"type": "wine"}}})");
  write_file(home / ".config" / "heroic" / "GamesConfig" / "proton.json",
             R"({"p": {"winePrefix": "~/Games/Heroic/Prefixes/default/Proton Game", "wineVersion": {"type": "proton"}}})");
  write_file(home / ".config" / "heroic" / "GamesConfig" / "broken.json", "{not json");
  write_file(home / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig/f.json",
             R"({"f": {"winePrefix": ")" + heroic_flatpak.string() + R"("}})");
  make_dirs(steam / "steamapps" / "compatdata" / "3000");  // no pfx
  const auto library = root_ / "mnt" / "SteamLibrary";
  const auto proton_lib = prefix(library / "steamapps" / "compatdata" / "1000" / "pfx");
  write_file(steam / "steamapps" / "libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                 "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() + "\"\n\t}\n}\n");
  make_dirs(home / ".steam");
  fs::create_directory_symlink(steam, home / ".steam" / "steam");  // the same Steam again
  const auto winetricks = prefix(places.data_home / "wineprefixes" / "tricks");

  write_file(home / ".config" / "lutris" / "games" / "a-wow.yml",
             "game:\n  exe: x\n  prefix: '" + lutris_abs.string() + "'\nsystem: {}\n");
  write_file(home / ".config" / "lutris" / "games" / "b-battlenet.yml", "game:\n  prefix: ~/Games/battlenet\n");
  write_file(home / ".config" / "lutris" / "games" / "c-native.yml", "game:\n  exe: /usr/bin/true\n");
  write_file(home / ".config" / "lutris" / "games" / "d-again.yml", "game:\n  prefix: " + custom.string() + "/\n");
  write_file(places.data_home / "lutris" / "games" / "e-new.yml", "game:\n  prefix: \"" + lutris_new.string() + "\"\n");

  EXPECT_EQ(find_wine_prefixes(places),
            (std::vector<fs::path>{custom, dot_wine, lutris_abs, battlenet, lutris_new, other_game, bottle, heroic_proton,
                                   heroic_wine, heroic_flatpak, heroic_default, heroic_older, proton_main, launchers,
                                   proton_lib, sd_card, sd_older, usb, winetricks}));

  EXPECT_TRUE(find_wine_prefixes(WinePlaces{}).empty());
}

TEST(WineConfigFiles, LutrisPrefix) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const fs::path home = "/home/me";
  struct Case {
    const char* yml;
    std::optional<fs::path> want;
  };
  const std::array cases = {
      Case{"game:\n  exe: /x/Battle.net.exe\n  prefix: /home/me/Games/battlenet\n", "/home/me/Games/battlenet"},
      Case{"game:\n  prefix: ~/Games/wow # installed by hand\n", "/home/me/Games/wow"},
      Case{"game:\n  prefix: 'it''s here'\n", std::nullopt},  // relative
      Case{"game:\n  prefix: '/games/it''s here'\n", "/games/it's here"},
      Case{"game:\r\n  prefix: \"/games/wow\"\r\n", "/games/wow"},
      Case{"system:\n  prefix: /not/the/game\ngame:\n  exe: x\n", std::nullopt},
      Case{"game:\n  prefix_command: /usr/bin/x\n", std::nullopt},
      Case{"game:\n  prefix:\n", std::nullopt},
      Case{"", std::nullopt},
  };
  for (const auto& [yml, want] : cases) EXPECT_EQ(lutris_prefix(yml, home), want) << yml;
}

TEST(WineConfigFiles, HeroicPrefixes) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const fs::path home = "/home/me";
  struct Case {
    const char* json;
    std::vector<fs::path> want;
  };
  const std::array cases = {
      Case{R"({"a": {"winePrefix": "/games/a"}, "b": {"winePrefix": "~/Games/Heroic/Prefixes/default/B"}})",
           {"/games/a", "/home/me/Games/Heroic/Prefixes/default/B"}},
      Case{R"({"a": {"winePrefix": "relative"}, "b": {"winePrefix": 3}, "c": [], "version": "v0"})", {}},
      Case{R"(["/games/a"])", {}},
      Case{"", {}},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(heroic_prefixes(json, home), want) << json;
}

TEST(WineConfigFiles, SteamLibraryPaths) {
  const char* current = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/me/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"312391712"
		}
	}
	// a comment
	"1"
	{
		"path"		"/mnt/games/Steam \"Library\""
	}
})";
  EXPECT_EQ(steam_library_paths(current),
            (std::vector<std::string>{"/home/me/.local/share/Steam", "/mnt/games/Steam \"Library\""}));
  const char* older =
      "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1690000000\"\n\t\"1\"\t\t\"/mnt/old\"\n}\n";
  EXPECT_EQ(steam_library_paths(older), std::vector<std::string>{"/mnt/old"});
  EXPECT_TRUE(steam_library_paths("\"unterminated").empty());
  EXPECT_TRUE(steam_library_paths("}}}{").empty());
}

using WineInstallTest = test::WineInstall;

TEST_F(WineInstallTest, FoundWithoutAnyFolderSet) {
  auto clients = find_clients(Settings{});
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].root, installation);
  EXPECT_EQ(clients[0].dir, installation / "_classic_era_");
  EXPECT_EQ(clients[0].flavor, Flavor::ClassicEra);
  EXPECT_EQ(clients[0].root_source, "registry InstallPath, Wine prefix " + (home / ".wine").string());
}

}  // namespace
}  // namespace lk
