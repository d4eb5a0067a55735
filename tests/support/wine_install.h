// A player who installed the game in Wine: nothing in the settings, and the installation is
// in no usual folder, so only the prefix's registry can name it.
#pragma once

#include <filesystem>

#include "platform/windows_side.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk::test {

class WineInstall : public Sandbox {
 protected:
  void SetUp() override {
    if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
    Sandbox::SetUp();
    home = root_ / "user";
    env_.set("HOME", home.string());
    env_.unset("WINEPREFIX");
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("XDG_DATA_HOME");
    const auto prefix = make_wine_prefix(
        home / ".wine", reg_section("Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft",
                                    {{"InstallPath", "C:\\Blizz\\WoW\\_classic_era_\\"}}));
    installation = prefix / "drive_c" / "Blizz" / "WoW";
    make_client(installation, "_classic_era_");
  }
  std::filesystem::path home;
  std::filesystem::path installation;
};

}  // namespace lk::test
