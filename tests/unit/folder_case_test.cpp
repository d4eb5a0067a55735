// The game's folders in any letter case, as Wine shows them to the game: Larkspur installs into
// the folder the game reads, finds saved data and logs there, and never makes a second spelling.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/any_case.h"
#include "install/uninstall.h"
#include "updates/addon_folder.h"
#include "updates/sync.h"
#include "support/addon_packages.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using test::addon_package;
using test::game_client;
using test::write_file;

// Every folder below `dir`, relative and with "/" separators, sorted.
std::vector<std::string> folders_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
    if (it->is_directory()) out.push_back(it->path().lexically_relative(dir).generic_string());
  std::ranges::sort(out);
  return out;
}

class FolderCaseTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    write_file(root_ / "probe", "");
    if (fs::exists(root_ / "PROBE")) GTEST_SKIP() << "this system's folders ignore letter case already";
  }
};

TEST_F(FolderCaseTest, AddonsGoIntoTheFolderTheGameReads) {
  struct Case {
    std::string label;
    std::vector<std::string> before;  // folders in the client
    std::string player_addon;         // one of them: the player's own addon, which must stay as it is
    std::vector<std::string> after;   // every folder below the client afterwards
    std::string noted;                // a spelling the log names as left beside the one used
  };
  const std::vector<Case> cases = {
      {"no Interface yet", {"WTF"}, "", {"Interface", "Interface/AddOns", "Interface/AddOns/LK-Stats", "WTF"}, ""},
      {"Interface/Addons",
       {"WTF", "Interface/Addons/Details"},
       "Interface/Addons/Details",
       {"Interface", "Interface/Addons", "Interface/Addons/Details", "Interface/Addons/LK-Stats", "WTF"},
       ""},
      {"interface/addons",
       {"WTF", "interface/addons/Details"},
       "interface/addons/Details",
       {"WTF", "interface", "interface/addons", "interface/addons/Details", "interface/addons/LK-Stats"},
       ""},
      {"interface without AddOns",
       {"WTF", "interface"},
       "",
       {"WTF", "interface", "interface/AddOns", "interface/AddOns/LK-Stats"},
       ""},
      {"AddOns and Addons",
       {"WTF", "Interface/Addons/Details", "Interface/AddOns/Details"},
       "Interface/Addons/Details",
       {"Interface", "Interface/AddOns", "Interface/AddOns/Details", "Interface/AddOns/LK-Stats", "Interface/Addons",
        "Interface/Addons/Details", "WTF"},
       "Interface/Addons"},
      {"an older LK-Stats in another case",
       {"WTF", "Interface/AddOns/lk-stats"},
       "",
       {"Interface", "Interface/AddOns", "Interface/AddOns/LK-Stats", "WTF"},
       ""},
  };
  const auto package = addon_package("LK-Stats", "1.0");
  for (const auto& c : cases) {
    const Client client = game_client(root_ / c.label, "_forever_", Flavor::Forever);
    for (const auto& folder : c.before) fs::create_directories(client.dir / folder);
    if (!c.player_addon.empty()) write_file(client.dir / c.player_addon / "Details.toc", "## Interface: 1\n");
    if (c.label == "an older LK-Stats in another case")
      write_file(client.dir / "Interface" / "AddOns" / "lk-stats" / "LK-Stats.toc", "## Version: 0.1\n");
    State state;
    test::LogWatch log;

    const auto report = sync_addons({client}, {}, Settings{}, state, {package});
    EXPECT_EQ(report.installed.size(), 1u) << c.label;
    EXPECT_TRUE(report.failed.empty()) << c.label << ": " << report.failed.front();
    EXPECT_EQ(installed_addon_version(client.dir, "LK-Stats"), "1.0") << c.label;
    EXPECT_EQ(folders_below(client.dir), c.after) << c.label;
    if (!c.player_addon.empty()) {
      EXPECT_EQ(read(client.dir / c.player_addon / "Details.toc"), "## Interface: 1\n") << c.label;
    }
    const bool noted = log.saw((client.dir / c.noted).string() + " is there beside AddOns; the game uses AddOns");
    EXPECT_EQ(noted, !c.noted.empty()) << c.label;

    // Said once, not at every look-up; and a second sync changes nothing.
    test::LogWatch again;
    EXPECT_TRUE(sync_addons({client}, {}, Settings{}, state, {package}).installed.empty()) << c.label;
    EXPECT_FALSE(again.saw("is there beside")) << c.label;
    EXPECT_EQ(folders_below(client.dir), c.after) << c.label;
  }
}

TEST_F(FolderCaseTest, SavedDataAndLogsInAnyCase) {
  const Client client = game_client(root_ / "wow", "_forever_", Flavor::Forever);
  fs::remove_all(client.dir / "WTF");
  const fs::path account = client.dir / "wtf" / "account" / "ACC";
  write_file(account / "savedvariables" / "LK-Stats.lua", "x");
  write_file(account / "Realm" / "Alice" / "SAVEDVARIABLES" / "LK-Speed.lua", "x");
  fs::create_directories(client.dir / "logs");

  EXPECT_EQ(saved_variables_files(client.dir, "LK-Stats"), std::vector<fs::path>{account / "savedvariables" / "LK-Stats.lua"});
  EXPECT_EQ(per_character_saved_variables(client.dir, "LK-Speed"),
            std::vector<fs::path>{account / "Realm" / "Alice" / "SAVEDVARIABLES" / "LK-Speed.lua"});
  EXPECT_EQ(logs_dir(client.dir), client.dir / "logs");
  EXPECT_EQ(path_any_case(client.dir, {"Logs", "Larkspur-archive", "x.zst"}), client.dir / "logs" / "Larkspur-archive" / "x.zst");

  // The saved data of an earlier addon goes beside it, not into a second folder.
  auto speed = addon_package("LK-Speed", "2.1.1");
  speed.spec.migrate = {{"Swarmdrill", true}};
  write_file(account / "Realm" / "Bob" / "savedVariables" / "Swarmdrill.lua", "old");
  State state;
  const auto report = sync_addons({client}, {}, Settings{}, state, {speed});
  EXPECT_EQ(report.migrated, std::vector<std::string>{(account / "Realm" / "Bob" / "savedVariables" / "LK-Speed.lua").string()});
  EXPECT_EQ(folders_below(account / "Realm" / "Bob"), std::vector<std::string>{"savedVariables"});
}

TEST_F(FolderCaseTest, UninstallFindsTheAddonsAndDataInAnyCase) {
  const Client client = game_client(root_ / "wow", "_forever_", Flavor::Forever);
  const fs::path addons = client.dir / "interface" / "addons";
  write_file(addons / "lk-stats" / "LK-Stats.toc", "## Version: 1\n");
  write_file(addons / "LK-Speed" / "LK-Speed.toc", "## Version: 1\n");
  write_file(addons / "Details" / "Details.toc", "## Version: 1\n");
  write_file(client.dir / "WTF" / "account" / "ACC" / "SavedVariables" / "LK-Stats.lua", "x");
  write_file(client.dir / "logs" / "larkspur-archive" / "old.txt.zst", "x");

  std::vector<std::string> removed;
  uninstall_from_client(client, true, removed);
  const std::string where = client.dir.string();
  EXPECT_EQ(removed, (std::vector<std::string>{"LK-Stats from " + where, "LK-Speed from " + where,
                                               "1 saved-data file(s) of LK-Stats in " + where}));
  EXPECT_EQ(test::folder_names(addons), std::vector<std::string>{"Details"});
  EXPECT_FALSE(fs::exists(client.dir / "logs" / "larkspur-archive"));
  EXPECT_TRUE(fs::exists(client.dir / "logs"));
}

}  // namespace
}  // namespace lk
