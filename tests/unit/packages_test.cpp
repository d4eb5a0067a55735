#include "updates/packages.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "build_config.h"
#include "updates/addon_folder.h"
#include "updates/sync.h"
#include "updates/zip_unpack.h"
#include "core/json_io.h"
#include "platform/lock.h"
#include "platform/programs.h"
#include "support/addon_packages.h"
#include "support/log_watch.h"
#include "support/release_site.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using test::addon_package;
using test::addon_zip;
using test::game_client;
using test::install_fake;
using test::write_file;
using test::folder_names;

class PackagesTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    forever_ = game_client(root_ / "wow", "_forever_", Flavor::Forever);
    addons_ = addons_dir(forever_.dir);
  }
  Result<void> install(const std::string& zip, const std::string& name = "LK-Stats") {
    return install_package(addons_, addon_package(name, "1.0", zip));
  }
  Client forever_;
  fs::path addons_;
};

TEST_F(PackagesTest, AtMost4096Entries) {
  for (std::size_t count : {4096u, 4097u}) {
    std::vector<zipw::Entry> extra;
    for (std::size_t i = 3; i < count; ++i) extra.push_back({"LK-Stats/f" + std::to_string(i) + ".txt", "", 0});
    auto got = install(addon_zip("LK-Stats", "1.0", extra));
    if (count == kMaxPackageEntries) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "addon package has too many files");
    }
  }
}

TEST_F(PackagesTest, AtMost64MiBUnpacked) {
  const std::string toc = test::toc_text("1.0");
  const std::string core = "local x = 1\n";
  for (std::uint64_t total : {kMaxUnpackedBytes, kMaxUnpackedBytes + 1}) {
    std::string filler(total - toc.size() - core.size(), '\0');
    auto got = install(addon_zip("LK-Stats", "1.0", {{"LK-Stats/filler.bin", std::move(filler)}}));
    if (total == kMaxUnpackedBytes) {
      EXPECT_TRUE(got) << got.error();
      EXPECT_EQ(fs::file_size(addons_ / "LK-Stats" / "filler.bin"), total - toc.size() - core.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "addon package is unreasonably large");
    }
  }
}

TEST_F(PackagesTest, InstalledFolderMustLoadOrThePreviousVersionStays) {
  install_fake(forever_, "LK-Stats", "0.4.0");
  const std::string missing_file = zipw::write_zip({{"LK-Stats/", "", 0},
                                                    {"LK-Stats/LK-Stats.toc", test::toc_text("1.0", {"Core.lua", "Gone.lua"})},
                                                    {"LK-Stats/Core.lua", "x"}});
  auto got = install(missing_file);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().ends_with("Gone.lua (listed in LK-Stats.toc) is missing or unreadable")) << got.error();
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.4.0");

  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error_end;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"good", {{"LK-Stats.toc", "## Interface: 1\n# note\n\n  Core.lua  \r\nsub\\More.lua\r\n"}, {"Core.lua", ""}, {"sub/More.lua", ""}}, ""},
      {"no toc", {{"Core.lua", ""}}, "WoW would not see LK-Stats"},
      {"no interface line", {{"LK-Stats.toc", "## Title: x\nCore.lua\n"}, {"Core.lua", ""}}, "has no ## Interface line"},
      {"a folder listed as a file", {{"LK-Stats.toc", "## Interface: 1\nsub\n"}, {"sub/x.lua", ""}},
       "sub (listed in LK-Stats.toc) is missing or unreadable"},
  };
  for (const auto& c : cases) {
    const fs::path folder = root_ / c.label / "LK-Stats";
    for (const auto& [name, text] : c.files) write_file(folder / name, text);
    fs::create_directories(folder);
    auto checked = check_addon_folder(folder, "LK-Stats");
    if (c.error_end.empty()) {
      EXPECT_TRUE(checked) << c.label << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_TRUE(checked.error().ends_with(c.error_end)) << c.label << ": " << checked.error();
    }
  }
  auto unlisted = check_addon_folder(root_ / "nowhere" / "LK-Stats", "LK-Stats");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().starts_with("cannot list " + (root_ / "nowhere").string() + ": ")) << unlisted.error();
  fs::create_directories(root_ / "elsewhere" / "lk-stats");
  auto other_case = check_addon_folder(root_ / "elsewhere" / "LK-Stats", "LK-Stats");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error(), "LK-Stats is not listed in " + (root_ / "elsewhere").string());
}

TEST_F(PackagesTest, InstalledVersionAndTheReport) {
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), std::nullopt);
  install_fake(forever_, "LK-Stats", "");
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "unknown");
  write_file(addons_ / "LK-Stats" / "LK-Stats.toc", "## Interface: 1\r\n  ## Version:  0.5.0 \r\n## Version: 9\n");
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.5.0");
  write_file(addons_ / "LK-Speed" / "LK-Speed_Vanilla.toc", "## Version: 2.0.0\n");  // only a flavor .toc
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Speed"), "2.0.0");

  Client era = game_client(root_ / "wow", "_classic_era_", Flavor::ClassicEra);
  Client other = game_client(root_ / "wow", "_ptr_", Flavor::Other);
  Client ignored = game_client(root_ / "wow2", "_forever_", Flavor::Forever);
  ignored.ignored = true;
  EXPECT_EQ(dump_compact(installed_addons({forever_, other, ignored, era})),
            R"([{"addons":{"LK-Speed":"2.0.0","LK-Stats":"0.5.0"},"flavor":"forever"},)"
            R"({"addons":{"LK-Speed":null,"LK-Stats":null},"flavor":"classic_era"}])");
}

TEST(VersionNewer, NumericGroups) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const std::array cases = {
      Case{"1.10", "1.9", true},   Case{"1.9", "1.10", false}, Case{"1.2", "1.2.0", false}, Case{"1.2.0", "1.2", false},
      Case{"1.2.1", "1.2", true},  Case{" 2.0 ", "1.9", true}, Case{"1.2beta", "1.1", true}, Case{"x", "0", false},
      Case{"1.99999999999999999999999", "1.1", false},         Case{"0.5.0", "unknown", true},
  };
  for (const auto& [a, b, newer] : cases) EXPECT_EQ(version_newer(a, b), newer) << a << " vs " << b;
}

class SyncTest : public PackagesTest {
 protected:
  SyncReport sync(const std::vector<AddonPackage>& packages, const RunningWow& running = {}) {
    return sync_addons(clients_, running, settings_, state_, packages);
  }
  RunningWow running_in(const Client& c) {
    RunningWow r;
    r.any_running = true;
    r.running_dirs.insert(path_key(c.dir));
    return r;
  }
  std::string label() const { return "_forever_ (" + (root_ / "wow").string() + ")"; }

  std::vector<Client> clients_{};
  Settings settings_;
  State state_;
};

TEST_F(SyncTest, InstallsWhatIsMissingOrOlderAndNothingElse) {
  Client era = game_client(root_ / "wow", "_classic_era_", Flavor::ClassicEra);
  Client ignored = game_client(root_ / "other", "_forever_", Flavor::Forever);
  ignored.ignored = true;
  clients_ = {forever_, era, ignored};
  const auto stats = addon_package("LK-Stats", "1.9", {}, {"forever"});
  const auto speed = addon_package("LK-Speed", "2.1.1");
  install_fake(forever_, "LK-Speed", "");  // no version line: always reinstalled

  auto report = sync({stats, speed});
  EXPECT_EQ(report.installed, (std::vector<std::string>{"LK-Stats 1.9 in " + label(), "LK-Speed 2.1.1 in " + label(),
                                                        "LK-Speed 2.1.1 in _classic_era_ (" + (root_ / "wow").string() + ")"}));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(installed_addon_version(era.dir, "LK-Stats"), std::nullopt);
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Speed"), "2.1.1");
  EXPECT_FALSE(fs::exists(addons_dir(ignored.dir)));

  install_fake(forever_, "LK-Stats", "1.10");  // newer than the package's 1.9
  report = sync({stats, speed});
  EXPECT_TRUE(report.installed.empty());
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "1.10");
}

TEST_F(SyncTest, RunningGameWaitsButSwitchedOffAddonsGo) {
  clients_ = {forever_};
  install_fake(forever_, "LK-Stats", "0.1");
  install_fake(forever_, "LK-Speed", "2.0");
  install_fake(forever_, "Larkspur", "0.0.1");
  fs::create_directories(addons_ / ".lk-staging-LK-Stats-1-2");
  settings_.install_lk_speed = false;
  const auto before = folder_names(addons_);

  auto report = sync({addon_package("LK-Stats", "0.5.0"), addon_package("LK-Speed", "2.1.1")}, running_in(forever_));
  EXPECT_FALSE(waiting_updates_ready(state_, clients_, running_in(forever_)));
  EXPECT_TRUE(waiting_updates_ready(state_, clients_, {}));
  EXPECT_FALSE(waiting_updates_ready(state_, {}, {}));  // the folder is no longer a known client
  EXPECT_EQ(report.waiting, std::vector<std::string>{"LK-Stats 0.5.0 for " + label()});
  EXPECT_EQ(report.removed, std::vector<std::string>{"LK-Speed from " + label() + " (you turned it off)"});
  EXPECT_TRUE(report.installed.empty());
  const std::string dir = forever_.dir.string();
  EXPECT_EQ(state_.pending_addon_updates[dir], std::vector<std::string>{"LK-Stats"});
  auto after = before;
  after.erase(std::find(after.begin(), after.end(), "LK-Speed"));
  EXPECT_EQ(folder_names(addons_), after);
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.1");

  report = sync({addon_package("LK-Stats", "0.5.0"), addon_package("LK-Speed", "2.1.1")});
  EXPECT_EQ(report.installed, std::vector<std::string>{"LK-Stats 0.5.0 in " + label()});
  EXPECT_EQ(report.removed, std::vector<std::string>{"Larkspur from " + label()});
  EXPECT_FALSE(state_.pending_addon_updates.contains(dir));
  EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Stats"});
}

TEST_F(SyncTest, ReplacedAddonHandsOverItsSavedDataEvenWhenCurrent) {
  clients_ = {forever_};
  const fs::path wtf = forever_.dir / "WTF" / "Account" / "ACC";
  write_file(wtf / "Realm" / "Alice" / "SavedVariables" / "Swarmdrill.lua", "SwarmdrillDB = {a=1}\n");
  write_file(wtf / "Realm" / "Alice" / "SavedVariables" / "Swarmdrill.lua.bak", "SwarmdrillDB = {}\n");
  write_file(wtf / "Realm" / "Bob" / "SavedVariables" / "Swarmdrill.lua", "SwarmdrillDB = {b=1}\n");
  write_file(wtf / "Realm" / "Bob" / "SavedVariables" / "LK-Speed.lua", "kept\n");
  install_fake(forever_, "Swarmdrill", "1.0");
  install_fake(forever_, "LK-Speed", "2.1.1");  // already current
  auto speed = addon_package("LK-Speed", "2.1.1");
  speed.spec.replaces = {"Swarmdrill"};
  speed.spec.migrate = {{"Swarmdrill", true}};

  auto report = sync({speed});
  const fs::path alice = wtf / "Realm" / "Alice" / "SavedVariables";
  EXPECT_EQ(report.migrated, std::vector<std::string>{(alice / "LK-Speed.lua").string()});
  EXPECT_EQ(read(alice / "LK-Speed.lua"), "SwarmdrillDB = {a=1}\n");
  EXPECT_EQ(read(alice / "LK-Speed.lua.bak"), "SwarmdrillDB = {}\n");
  EXPECT_TRUE(fs::exists(alice / "Swarmdrill.lua"));
  EXPECT_EQ(read(wtf / "Realm" / "Bob" / "SavedVariables" / "LK-Speed.lua"), "kept\n");
  EXPECT_EQ(report.removed, std::vector<std::string>{"Swarmdrill from " + label()});
  EXPECT_TRUE(report.installed.empty());
  EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Speed"});
}

TEST_F(SyncTest, FailedInstallIsReportedAndLogged) {
  clients_ = {forever_};
  install_fake(forever_, "LK-Stats", "0.1");
  const auto bad = addon_package("LK-Stats", "0.5.0", addon_zip("LK-Stats", "0.5.0", {{"Other/x.lua", "x"}}));
  test::LogWatch log;
  auto report = sync({bad});
  const std::string error = "zip entry Other/x.lua is outside LK-Stats/";
  EXPECT_EQ(report.failed, std::vector<std::string>{"LK-Stats in " + label() + ": " + error});
  EXPECT_TRUE(log.saw("ERROR could not install LK-Stats into " + label() + ": " + error));
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.1");
}

// Takes away everyone's write right: on Windows the read-only attribute.
void make_read_only(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

TEST_F(SyncTest, ReadOnlyFilesNeverLeaveHalfAnAddonNorLeftovers) {
  clients_ = {forever_};
  install_fake(forever_, "LK-Stats", "0.1");
  auto lock_down = [&] {
    write_file(addons_ / "LK-Stats" / "Locked" / "data.lua", "x");
    make_read_only(addons_ / "LK-Stats" / "Locked" / "data.lua");
    make_read_only(addons_ / "LK-Stats" / "LK-Stats.toc");
    make_read_only(addons_ / "LK-Stats" / "Locked");  // here a read-only folder keeps its files
  };
  lock_down();
  write_file(addons_ / ".lk-old-LK-Stats-1-2" / "x.lua", "an earlier try");
  make_read_only(addons_ / ".lk-old-LK-Stats-1-2" / "x.lua");
  make_read_only(addons_ / ".lk-old-LK-Stats-1-2");

  auto report = sync({addon_package("LK-Stats", "0.5.0")});
  EXPECT_EQ(report.installed, std::vector<std::string>{"LK-Stats 0.5.0 in " + label()});
  EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.5.0");
  EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Stats"});

  // Switched off: the whole folder goes, never the files around a .toc the game still loads.
  lock_down();
  settings_.install_lk_stats = false;
  report = sync({addon_package("LK-Stats", "0.5.0")});
  EXPECT_EQ(report.removed, std::vector<std::string>{"LK-Stats from " + label() + " (you turned it off)"});
  EXPECT_TRUE(folder_names(addons_).empty());
}

TEST_F(PackagesTest, AFailedInstallLeavesNoStagingFolderAndSaysWhatFailed) {
  install_fake(forever_, "LK-Stats", "0.4.0");
  auto got = install(addon_zip("LK-Stats", "1.0", {{"LK-Stats/../../evil.lua", "x"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Stats"});

  // A staging folder that cannot be listed says so, not that the addon is missing from it.
  const fs::path unlistable = root_ / "unlistable";
  write_file(unlistable / "LK-Stats" / "LK-Stats.toc", "## Interface: 1\n");
  fs::permissions(unlistable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::remove);
  auto checked = check_addon_folder(unlistable / "LK-Stats", "LK-Stats");
  fs::permissions(unlistable, fs::perms::owner_all, fs::perm_options::add);
  if (!checked && checked.error().starts_with("cannot list ")) {
    EXPECT_TRUE(checked.error().starts_with("cannot list " + unlistable.string() + ": ")) << checked.error();
  } else {
    EXPECT_TRUE(checked) << checked.error();  // root, or Windows, lists it anyway
  }
}

TEST_F(PackagesTest, TwoCopiesInstallingIntoOneFolderAtOnceBothGetItRight) {
  // Two copies of the program (two Windows users sharing one game folder), each with its own
  // lock handle as two processes would have.
  install_fake(forever_, "LK-Stats", "0.1");
  const auto a = addon_package("LK-Stats", "1.0");
  const auto b = addon_package("LK-Stats", "1.0", addon_zip("LK-Stats", "1.0", {{"LK-Stats/B.lua", "b"}}));
  for (int round = 0; round < 20; ++round) {
    Result<void> got_a, got_b;
    std::thread other([&] { got_b = install_package(addons_, b); });
    got_a = install_package(addons_, a);
    clear_install_leftovers(addons_);  // the first copy's next sync, perhaps during the other's install
    other.join();
    EXPECT_TRUE(got_a) << round << ": " << got_a.error();
    EXPECT_TRUE(got_b) << round << ": " << got_b.error();
    EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "1.0") << round;
    EXPECT_TRUE(check_addon_folder(addons_ / "LK-Stats", "LK-Stats")) << round;
    EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Stats"}) << round;
  }
}

TEST_F(PackagesTest, LeftoversWaitWhileAnotherCopyInstalls) {
  fs::create_directories(addons_ / ".lk-staging-LK-Stats-99-1");
  fs::create_directories(addons_ / ".lk-old-LK-Stats-99-1");
  {
    auto [outcome, lock] = platform::FileLock::try_take(addons_ / kInstallLockName);
    ASSERT_EQ(outcome, platform::FileLock::Outcome::Taken);
    clear_install_leftovers(addons_);
    EXPECT_EQ(folder_names(addons_), (std::vector<std::string>{".lk-old-LK-Stats-99-1", ".lk-staging-LK-Stats-99-1"}));
  }
  clear_install_leftovers(addons_);
  EXPECT_TRUE(folder_names(addons_).empty());
}

class CacheTest : public test::Sandbox {
 protected:
  AddonPackage carried_ = addon_package("LK-Stats", "0.5.0");
};

TEST_F(CacheTest, OnePackagePerNameInTheCache) {
  auto older = addon_package("LK-Stats", "0.6.0");
  older.spec.url = test::kDownloads + "LK-Stats-0.6.0.zip";
  older.spec.replaces = {"Larkspur"};
  older.spec.migrate = {{"Larkspur", false}};
  ASSERT_TRUE(cache_package(older.spec, older.zip));
  EXPECT_EQ(read(package_cache_dir() / "LK-Stats-0.6.0.json"),
            "{\n  \"name\": \"LK-Stats\",\n  \"version\": \"0.6.0\",\n  \"flavors\": [\n    \"forever\",\n    \"classic_era\"\n  ],\n"
            "  \"url\": \"https://larkspur.example/downloads/LK-Stats-0.6.0.zip\",\n  \"sha256\": \"" +
                older.spec.sha256 + "\",\n  \"size\": " + std::to_string(older.zip.size()) +
                ",\n  \"replaces\": [\n    \"Larkspur\"\n  ],\n  \"migrate\": [\n    {\n      \"from\": \"Larkspur\",\n"
                "      \"per_character\": false\n    }\n  ]\n}\n");
  const auto speed = addon_package("LK-Speed", "3.0");
  ASSERT_TRUE(cache_package(speed.spec, speed.zip));
  const auto newer = addon_package("LK-Stats", "0.7.0");
  ASSERT_TRUE(cache_package(newer.spec, newer.zip));
  EXPECT_EQ(folder_names(package_cache_dir()),
            (std::vector<std::string>{"LK-Speed-3.0.json", "LK-Speed-3.0.zip", "LK-Stats-0.7.0.json", "LK-Stats-0.7.0.zip"}));

  auto wrong = addon_package("LK-Stats", "0.8.0");
  wrong.zip += "x";
  auto refused = cache_package(wrong.spec, wrong.zip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "LK-Stats 0.8.0 failed its checksum");
  wrong = addon_package("LK Stats", "0.8.0");
  EXPECT_EQ(cache_package(wrong.spec, wrong.zip).error(), "refusing addon entry LK Stats 0.8.0");
  EXPECT_EQ(folder_names(package_cache_dir()).size(), 4u);
}

TEST_F(CacheTest, AvailablePackagesPreferNewerCachedOnesThatMatch) {
  const fs::path cache = package_cache_dir();
  EXPECT_EQ(available_packages({carried_}).size(), 1u);  // no cache folder at all

  const auto same = addon_package("LK-Stats", "0.5.0", addon_zip("LK-Stats", "0.5.0", {{"LK-Stats/cached.txt", ""}}));
  ASSERT_TRUE(cache_package(same.spec, same.zip));
  auto got = available_packages({carried_});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].zip, carried_.zip);  // a tie keeps the carried one

  const auto newer = addon_package("LK-Stats", "0.6.0");
  ASSERT_TRUE(cache_package(newer.spec, newer.zip));
  const auto extra = addon_package("Extra", "1.0");
  ASSERT_TRUE(cache_package(extra.spec, extra.zip));
  write_file(cache / "junk.json", "{");
  got = available_packages({carried_});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].spec.version, "0.6.0");
  EXPECT_EQ(got[1].spec.name, "Extra");

  write_file(cache / "LK-Stats-0.6.0.zip", newer.zip + "changed");
  got = available_packages({carried_});
  EXPECT_EQ(got[0].spec.version, "0.5.0");
}

TEST_F(CacheTest, FetchedPackageIsVerifiedThenCached) {
  test::ReleaseSite site;
  const auto pkg = addon_package("LK-Stats", "0.6.0");
  auto spec = pkg.spec;
  spec.url = test::kDownloads + "LK-Stats-0.6.0.zip";
  auto missing = fetch_addon_package(site.downloader(), spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "refused 404 http_404: ");
  site.put("LK-Stats-0.6.0.zip", pkg.zip);
  ASSERT_TRUE(fetch_addon_package(site.downloader(), spec));
  EXPECT_EQ(read(package_cache_dir() / "LK-Stats-0.6.0.zip"), pkg.zip);
  spec.url.reset();
  EXPECT_TRUE(fetch_addon_package(site.downloader(), spec).error().starts_with("refusing a download from outside"));
}

TEST_F(CacheTest, UpdatePlanOffersWhatIsNewerThanAtHand) {
  Manifest m;
  const auto pkg = [](const std::string& name, const std::string& version) { return addon_package(name, version).spec; };
  m.addons = {pkg("LK-Stats", "0.5.0"), pkg("LK-Speed", "2.2.0"), pkg("Extra", "0.1")};
  m.app.version = "1.4.2";
  auto plan = update_plan(m, {carried_, addon_package("LK-Speed", "2.1.1")});
  EXPECT_FALSE(plan.app_update);  // no package for this system
  ASSERT_EQ(plan.addons.size(), 2u);
  EXPECT_EQ(plan.addons[0].name, "LK-Speed");
  EXPECT_EQ(plan.addons[1].name, "Extra");

  m.app.packages[std::string(platform::release_package_name())] = {};
  EXPECT_TRUE(update_plan(m, {}).app_update);
  m.app.version = build::kVersion;
  EXPECT_FALSE(update_plan(m, {}).app_update);
}

}  // namespace
}  // namespace lk
