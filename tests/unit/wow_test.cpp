#include "game/wow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "game/install_candidates.h"
#include "game/wine_prefix.h"
#include "platform/paths.h"
#include "platform/windows_side.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using test::make_client;
using test::make_dirs;
using test::make_saved;
using test::write_file;

class WowTest : public test::Sandbox {
 protected:
  static std::vector<Client> search(const std::vector<std::filesystem::path>& paths,
                                    const std::map<std::string, std::string>& overrides = {}) {
    std::vector<Candidate> candidates;
    for (const auto& p : paths) candidates.push_back({p, "test"});
    return clients_from_candidates(candidates, overrides);
  }
  static std::vector<std::string> dirs(const std::vector<Client>& clients) {
    std::vector<std::string> out;
    for (const auto& c : clients) out.push_back(c.dir.string());
    return out;
  }
};

TEST_F(WowTest, CandidateFindsItsRootUpToTwoLevelsUp) {
  const auto root = root_ / "World of Warcraft";
  const auto era = make_client(root, "_classic_era_");
  make_dirs(era / "Interface" / "AddOns");
  make_dirs(era / "WTF" / "Account" / "ME");
  write_file(era / "WowClassic.exe", "MZ");
  struct Case {
    std::string candidate;
    bool finds;
  };
  const std::array cases = {
      Case{root.string(), true},
      Case{era.string() + "/", true},                          // the client folder itself, trailing separator
      Case{(era / "WowClassic.exe").string(), true},           // a file: its folder is tried next
      Case{(era / "Interface" / "AddOns").string(), true},     // two below the client
      Case{(era / "WTF" / "Account" / "ME").string(), false},  // three below
      Case{(root_ / "elsewhere").string(), false},
  };
  for (const auto& [candidate, finds] : cases) {
    auto clients = search({candidate});
    if (!finds) {
      EXPECT_TRUE(clients.empty()) << candidate;
      continue;
    }
    ASSERT_EQ(clients.size(), 1u) << candidate;
    EXPECT_EQ(clients[0].root, root) << candidate;
    EXPECT_EQ(clients[0].dir, era) << candidate;
    EXPECT_EQ(clients[0].folder, "_classic_era_");
  }
}

TEST_F(WowTest, ClientsAreGameFoldersWithGameContentInFolderOrder) {
  const auto root = root_ / "wow";
  make_client(root, "_retail_");
  make_dirs(root / "_logs_only_" / "Logs");
  make_dirs(root / "_addons_only_" / "Interface");
  write_file(root / "_info_only_" / ".flavor.info", "wow\n");
  make_dirs(root / "_empty_" / "Data");  // none of WTF, Interface, Logs, .flavor.info
  make_dirs(root / "_" / "WTF");         // "_" alone is never a game folder
  make_dirs(root / "__" / "WTF");        // nor is "__"
  make_dirs(root / "Data" / "WTF");
  write_file(root / "_file_", "not a folder");
  auto clients = search({root});
  std::vector<std::string> folders;
  for (const auto& c : clients) folders.push_back(c.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{"_addons_only_", "_info_only_", "_logs_only_", "_retail_"}));
}

TEST_F(WowTest, FlavorRules) {
  struct Case {
    std::string folder;
    std::string flavor_info;  // empty: no file
    bool lk_stats_saved;
    Flavor want;
    std::string source;
  };
  const std::array cases = {
      Case{"_forever_", "", false, Flavor::Forever, "folder name _forever_"},
      Case{"_FoReVer_Test_Realm_", "", false, Flavor::Forever, "folder name _FoReVer_Test_Realm_"},
      Case{"_classic_era_", "wow_forever\n", false, Flavor::ClassicEra, "folder name _classic_era_"},
      Case{"_classic_era_", "wow_classic_era_ptr\n", false, Flavor::ClassicEra, "folder name _classic_era_"},
      Case{"_retail_", "#Flavor|0\nwow_classic_era\n", false, Flavor::ClassicEra, ".flavor.info"},
      Case{"_anniversary_", "WOW_FOREVER\n", false, Flavor::Forever, ".flavor.info"},
      Case{"_classic_era_ptr_", "wow_classic_era_ptr\n", false, Flavor::Other, "not a client we use"},
      Case{"_classic_era_ptr_", "wow_classic_era_ptr\n", true, Flavor::Forever, "LK-Stats saved data"},
      Case{"_classic_beta_", "wow_classic_era_beta\n", false, Flavor::Other, "not a client we use"},
      Case{"_retail_", "wow\n", true, Flavor::Forever, "LK-Stats saved data"},
      Case{"_retail_", "", false, Flavor::Other, "not a client we use"},
      // As the launcher writes it: a header line, then the product code.
      Case{"_beta_", "Product Flavor!STRING:0\nwowf\n", false, Flavor::Forever, ".flavor.info"},
      Case{"_beta_", "Product Flavor!STRING:0\r\nwowf", false, Flavor::Forever, ".flavor.info"},
      Case{"_retail_", "Product Flavor!STRING:0\nwow\n", false, Flavor::Other, "not a client we use"},
      Case{"_era_", "Product Flavor!STRING:0\nwow_classic_era\n", false, Flavor::ClassicEra, ".flavor.info"},
      Case{"_classic_era_", "Product Flavor!STRING:0\nwowf\n", false, Flavor::ClassicEra, "folder name _classic_era_"},
  };
  int n = 0;
  for (const auto& [folder, flavor_info, saved, want, source] : cases) {
    const auto root = root_ / ("root" + std::to_string(n++));
    const auto dir = make_client(root, folder);
    if (!flavor_info.empty()) write_file(dir / ".flavor.info", flavor_info);
    if (saved) make_saved(dir, "LK-Stats");
    auto clients = search({root});
    ASSERT_EQ(clients.size(), 1u) << folder;
    EXPECT_EQ(clients[0].flavor, want) << folder << " / " << flavor_info;
    EXPECT_EQ(clients[0].flavor_source, source) << folder << " / " << flavor_info;
    EXPECT_FALSE(clients[0].ignored);
  }
}

TEST_F(WowTest, SavedDataUnderTheAddonsEarlierNameMakesAForeverClient) {
  const auto dir = make_client(root_ / "wow", "_retail_");
  make_saved(dir, "Larkspur");
  auto clients = search({root_ / "wow"});
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].flavor, Flavor::Forever);
  EXPECT_EQ(clients[0].flavor_source, "LK-Stats saved data");
}

TEST_F(WowTest, OverridesByExactDirText) {
  const auto root = root_ / "wow";
  const auto forever = make_client(root, "_forever_");
  const auto retail = make_client(root, "_retail_");
  const auto ptr = make_client(root, "_ptr_");
  const auto beta = make_client(root, "_xbeta_");
  auto clients = search({root}, {
                                    {forever.string(), "ignore"},
                                    {retail.string(), "other"},  // not a choice: changes nothing
                                    {ptr.string(), "classic_era"},
                                    {beta.string() + "/", "forever"},  // another spelling of the dir
                                });
  ASSERT_EQ(clients.size(), 4u);
  // Folder order: _forever_, _ptr_, _retail_, _xbeta_.
  EXPECT_EQ(clients[0].flavor, Flavor::Forever);
  EXPECT_EQ(clients[0].flavor_source, "folder name _forever_");
  EXPECT_TRUE(clients[0].ignored);
  EXPECT_EQ(clients[1].flavor, Flavor::ClassicEra);
  EXPECT_EQ(clients[1].flavor_source, "set by you");
  EXPECT_FALSE(clients[1].ignored);
  EXPECT_EQ(clients[2].flavor, Flavor::Other);
  EXPECT_EQ(clients[2].flavor_source, "not a client we use");
  EXPECT_FALSE(clients[2].ignored);
  EXPECT_EQ(clients[3].flavor, Flavor::Other);
}

TEST_F(WowTest, EachRootOnceInItsFirstFormAndInCandidateOrder) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "folder links are made with POSIX symbolic links";
  const auto second = root_ / "b" / "WoW";
  const auto first = root_ / "a" / "WoW";
  make_client(first, "_retail_");
  make_client(second, "_retail_");
  std::filesystem::create_directory_symlink(first, root_ / "alias");
  auto clients = search({second, first, root_ / "alias" / "", first / "_retail_" / "WTF"});
  EXPECT_EQ(dirs(clients), (std::vector<std::string>{(second / "_retail_").string(), (first / "_retail_").string()}));
  EXPECT_EQ(path_key(root_ / "alias"), path_key(first));
}

TEST_F(WowTest, RegistryNamesInstallationsInsideAWinePrefix) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  // The registry names the client folder with a trailing backslash, in other letter case than
  // on disk; the user's folder list names the same installation first.
  const auto prefix = test::make_wine_prefix(
      root_ / "pfx",
      test::reg_section("Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft",
                        {{"InstallPath", "C:\\GAMES\\world of warcraft\\_classic_era_\\"},
                         {"GamePath", "C:\\Games\\World of Warcraft\\_classic_era_\\WowClassic.exe"}}) +
          test::reg_section("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft Classic",
                            {{"DisplayName", "World of Warcraft Classic"}, {"InstallLocation", "D:\\Other WoW"}}) +
          test::reg_section("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lowercase",
                            {{"DisplayName", "world of warcraft"}, {"InstallLocation", "C:\\Lowercase"}}) +
          test::reg_section("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notepad",
                            {{"DisplayName", "Notepad++"}, {"InstallLocation", "C:\\Notepad"}}));
  const auto installed = prefix / "drive_c" / "Games" / "World of Warcraft";
  make_client(installed, "_classic_era_");
  make_dirs(root_ / "d-drive" / "Other WoW" / "_forever_" / "Logs");
  std::filesystem::create_directory_symlink(root_ / "d-drive", prefix / "dosdevices" / "d:");

  WinePrefix side(prefix);
  auto candidates = install_candidates(side);
  ASSERT_GE(candidates.size(), 3u);
  const std::string where = ", Wine prefix " + prefix.string();
  EXPECT_EQ(candidates[0].path, installed / "_classic_era_");
  EXPECT_EQ(candidates[0].source, "registry InstallPath" + where);
  EXPECT_EQ(candidates[1].path, installed / "_classic_era_" / "WowClassic.exe");
  EXPECT_EQ(candidates[1].source, "registry GamePath" + where);
  EXPECT_EQ(candidates[2].path, root_ / "d-drive" / "Other WoW");
  EXPECT_EQ(candidates[2].source, "uninstall entry World of Warcraft Classic" + where);
  for (const auto& c : candidates) {
    EXPECT_EQ(c.path.string().find("Lowercase"), std::string::npos) << "DisplayName is matched with its case";
    EXPECT_EQ(c.path.string().find("Notepad"), std::string::npos);
  }

  candidates.insert(candidates.begin(), {installed, "your game folders"});
  auto clients = clients_from_candidates(candidates, {});
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].root, installed);
  EXPECT_EQ(clients[0].root_source, "your game folders");
  EXPECT_EQ(clients[0].flavor, Flavor::ClassicEra);
  EXPECT_EQ(clients[1].dir, root_ / "d-drive" / "Other WoW" / "_forever_");
}

TEST_F(WowTest, ProductDatabaseRuns) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  // Each install path as the launcher stores it: a field tag, a length, the UTF-8 bytes.
  auto field = [](std::string_view text) { return "\x12"s + static_cast<char>(text.size()) + std::string(text); };
  const std::array cases = {
      // A protobuf length byte that happens to be printable sits before the drive letter.
      Case{"\x0a*C:/Program Files (x86)/World of Warcraft/_classic_era_/WowClassic.exe\x12\x03"s,
           {"C:\\Program Files (x86)\\World of Warcraft"}},
      Case{"\x01"
           "D:\\Games\\World of Warcraft\\_retail_\x02"s,
           {"D:\\Games\\World of Warcraft"}},
      Case{"\x01xx/opt/World of Warcraft/x\x02"s, {"\\opt\\World of Warcraft"}},
      Case{"\x01no path to World of Warcraft here\x02"s, {}},
      Case{"\x01"
           "C:/World\x00of Warcraft\x02"s,
           {}},  // a NUL ends the run
      Case{"E:/World of Warcraft/a\x01"
           "C:/World of Warcraft/b\x01"
           "E:/World of Warcraft/c"s,
           {"C:\\World of Warcraft", "E:\\World of Warcraft"}},  // sorted, duplicates once
      // Install paths in other languages: accented Latin, Cyrillic, Chinese, and a letter
      // beyond the first plane.
      Case{"\x0a\x03wow" + field("D:/Jeux vid\u00e9o/World of Warcraft/_forever_/"),
           {"D:\\Jeux vid\u00e9o\\World of Warcraft"}},
      Case{"\x0a\x03wow" + field("D:/\u0418\u0433\u0440\u044b/World of Warcraft/_classic_era_/"),
           {"D:\\\u0418\u0433\u0440\u044b\\World of Warcraft"}},
      Case{"\x0a\x03wow" + field("E:/\u6e38\u620f/\u9b54\u517d/World of Warcraft/"),
           {"E:\\\u6e38\u620f\\\u9b54\u517d\\World of Warcraft"}},
      Case{field("F:/Spiele \U0001F3AE/World of Warcraft"), {"F:\\Spiele \U0001F3AE\\World of Warcraft"}},
      // Bytes that are no UTF-8 (a lone continuation byte, a Latin-1 letter, an overlong slash)
      // end a run as control bytes do.
      Case{"C:/Spiele\x80/World of Warcraft"s, {"\\World of Warcraft"}},
      Case{"C:/Jeux vid\xe9o/World of Warcraft"s, {"\\World of Warcraft"}},
      Case{"C:/Jeux\xc0\xafWorld of Warcraft"s, {}},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(product_db_paths(bytes), want) << bytes;

  std::string big(kProductDbReadLimit - 10, '\x01');
  big += "C:/World of Warcraft";  // crosses the read limit
  EXPECT_EQ(product_db_paths(big), std::vector<std::string>{});
}

TEST_F(WowTest, ProductDatabaseInsideAWinePrefix) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const auto prefix = test::make_wine_prefix(root_ / "pfx");
  make_client(prefix / "drive_c" / "Blizzard Games" / "World of Warcraft", "_classic_era_");
  write_file(prefix / "drive_c" / "ProgramData" / "Battle.net" / "Agent" / "product.db",
             "\x0a\x05wow_classic_era\x12(C:/Blizzard Games/World of Warcraft/_classic_era_/\x18\x01");
  auto candidates = install_candidates(WinePrefix(prefix));
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].path, prefix / "drive_c" / "Blizzard Games" / "World of Warcraft");
  EXPECT_EQ(candidates[0].source, "Battle.net product.db, Wine prefix " + prefix.string());
  auto clients = clients_from_candidates(candidates, {});
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].flavor, Flavor::ClassicEra);
}

TEST_F(WowTest, DrivesAreProbedForTheUsualFolders) {
  if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
  const auto prefix = test::make_wine_prefix(root_ / "pfx");
  make_client(prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft", "_retail_");
  auto candidates = install_candidates(WinePrefix(prefix));
  std::vector<std::string> sources;
  for (const auto& c : candidates) sources.push_back(c.source.substr(0, c.source.find(',')));
  EXPECT_EQ(sources, std::vector<std::string>(6, "drive C:\\"));
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[0].path, prefix / "drive_c" / "World of Warcraft");
  EXPECT_EQ(candidates[1].path, prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft");
  EXPECT_EQ(candidates[5].path, prefix / "drive_c" / "Blizzard" / "World of Warcraft");
  EXPECT_EQ(clients_from_candidates(candidates, {}).size(), 1u);
}

TEST_F(WowTest, SavedVariablesLookups) {
  const auto dir = make_client(root_ / "wow", "_retail_");
  const auto account = dir / "WTF" / "Account";
  const auto a = make_saved(dir, "LK-Stats", "ALPHA");
  make_dirs(account / "BETA" / "SavedVariables");                    // no file
  make_dirs(account / "GAMMA" / "SavedVariables" / "LK-Stats.lua");  // a folder, not a file
  const auto c = make_saved(dir, "LK-Stats", "DELTA");
  write_file(account / "notes.txt", "");
  EXPECT_EQ(saved_variables_files(dir, "LK-Stats"), (std::vector<std::filesystem::path>{a, c}));
  EXPECT_TRUE(saved_variables_files(dir, "LK-Speed").empty());
  EXPECT_TRUE(saved_variables_files(root_ / "missing", "LK-Stats").empty());

  auto character = [&](const std::string& realm, const std::string& name) {
    auto file = account / "ALPHA" / realm / name / "SavedVariables" / "LK-Speed.lua";
    write_file(file, "");
    return file;
  };
  const auto one = character("Firemaw", "Arthas");
  const auto two = character("Gehennas", "Jaina");
  character("SavedVariables", "NotACharacter");  // the account's own folder is no realm
  make_dirs(account / "ALPHA" / "Firemaw" / "Thrall" / "SavedVariables");
  EXPECT_EQ(per_character_saved_variables(dir, "LK-Speed"), (std::vector<std::filesystem::path>{one, two}));
  EXPECT_EQ(addons_dir(dir), dir / "Interface" / "AddOns");

  // The accounts the settings leave out, found through the settings as the engine finds them.
  EXPECT_EQ(wow_account_names(dir), (std::vector<std::string>{"ALPHA", "BETA", "DELTA", "GAMMA"}));
  Settings settings;
  settings.wow_roots = {platform::path_to_utf8(root_ / "wow")};
  settings.wow_accounts[platform::path_to_utf8(dir)] = {{"ALPHA", false}, {"DELTA", true}};
  // The same folder in other letters (found another way, as Windows spells it): its choice holds too.
  std::string shouted = platform::path_to_utf8(dir);
  for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  settings.wow_accounts[shouted] = {{"BETA", false}, {"ALPHA", true}};
  const auto clients = find_clients(settings);
  const auto found = std::find_if(clients.begin(), clients.end(), [&](const Client& cl) { return cl.dir == dir; });
  ASSERT_NE(found, clients.end());
  EXPECT_EQ(found->left_out_accounts, (std::vector<std::string>{"ALPHA", "BETA"})) << "the folder's own spelling wins";
  EXPECT_EQ(saved_variables_files(*found, "LK-Stats"), std::vector<std::filesystem::path>{c});
  EXPECT_TRUE(per_character_saved_variables(*found, "LK-Speed").empty());
}

}  // namespace
}  // namespace lk
