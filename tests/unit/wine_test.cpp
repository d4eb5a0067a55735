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
                    .data_home = home / ".local" / "share"};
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
            (std::vector<fs::path>{custom, dot_wine, lutris_abs, battlenet, lutris_new, other_game, bottle, proton_main,
                                   proton_lib, winetricks}));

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
