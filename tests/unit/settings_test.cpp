#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "core/app_context.h"
#include "core/settings.h"
#include "support/failing_disk.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

class SettingsTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto [sender, receiver] = make_command_channel();
    ctx_.commands.set(sender);
    receiver_.emplace(std::move(receiver));
  }

  std::vector<Command> commands() {
    std::vector<Command> out;
    while (auto c = receiver_->try_receive()) out.push_back(*c);
    return out;
  }
  int count_sync_commands() {
    int n = 0;
    for (const auto& c : commands()) n += std::holds_alternative<command::SyncSiteSettings>(c);
    return n;
  }

  Result<void> patch(const std::string& json, AutoUpdateRemote remote = {}) {
    return apply_settings_patch(ctx_, Json::parse(json), remote);
  }

  AppContext ctx_;
  std::optional<CommandReceiver> receiver_;
};

TEST_F(SettingsTest, DefaultsAreWrittenInFieldOrder) {
  ASSERT_TRUE(update_settings(ctx_, [](Settings&) -> Result<void> { return {}; }));
  EXPECT_EQ(read(home_ / "settings.json"), R"({
  "api_base": "https://larkspur.example",
  "wow_roots": [],
  "client_overrides": {},
  "log_retention_days": 14,
  "log_archive": "compress",
  "paused": false,
  "autostart": true,
  "share": {
    "gold": false,
    "bags": false,
    "bank": false
  },
  "upload_combat_logs": true,
  "auto_updates": false,
  "install_lk_stats": true,
  "install_lk_speed": true,
  "setup_done": false,
  "low_priority": true,
  "site": null,
  "wow_accounts": {}
}
)");
  EXPECT_FALSE(std::filesystem::exists(home_ / "settings.tmp"));
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::SettingsSaved>(sent[0]));
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldFileAndSavesOnceSpaceReturns) {
  ASSERT_TRUE(update_settings(ctx_, [](Settings&) -> Result<void> { return {}; }));
  const std::string before = read(home_ / "settings.json");
  commands();
  const auto pause = [](bool paused) {
    return [paused](Settings& s) -> Result<void> {
      s.paused = paused;
      return {};
    };
  };
  for (const auto& failure : test::kDiskFailures) {
    test::FailingDisk disk;
    failure.arm(disk);
    ctx_.disk = &disk;
    auto saved = update_settings(ctx_, pause(true));
    ASSERT_FALSE(saved) << failure.name;
    EXPECT_NE(saved.error().find("No space left on device"), std::string::npos) << saved.error();
    EXPECT_EQ(read(home_ / "settings.json"), before) << failure.name;
    EXPECT_EQ(test::temporary_files(home_), std::vector<std::filesystem::path>{}) << failure.name;
    EXPECT_FALSE(ctx_.settings.get().paused) << "the page shows what is saved: " << failure.name;
    EXPECT_TRUE(commands().empty()) << failure.name;

    disk.space_returned();
    ASSERT_TRUE(update_settings(ctx_, pause(true))) << failure.name;
    EXPECT_TRUE(load_settings().paused) << failure.name;
    ASSERT_TRUE(update_settings(ctx_, pause(false)));
    commands();
    ctx_.disk = &system_disk();
  }
}

TEST_F(SettingsTest, EveryFieldSurvivesARoundTrip) {
  Settings s;
  s.api_base = "http://127.0.0.1:8080";
  s.wow_roots = {"/games/wow", "/mnt/é"};
  s.client_overrides = {{"b", "ignore"}, {"a", "forever"}};
  s.log_retention_days = 30;
  s.log_archive = LogArchive::Keep;
  s.paused = s.setup_done = s.auto_updates = true;
  s.autostart = s.low_priority = s.install_lk_speed = false;
  s.share = {true, false, true};
  s.auto_update_notice = "notice";
  SiteSettings site;
  site.rev = 7;
  site.updated_at = "2026-12-01T10:00:00Z";
  site.defaults = {{true, true, false}, true, false};
  site.characters = {{"Arthas", true, std::nullopt, false, std::nullopt, true}};
  site.app_auto_update = true;
  s.site = site;
  s.wow_accounts = {{"C:\\Games\\WoW\\_forever_", {{"AERIN", true}, {"BRÖTHER", false}}}, {"/wow/_classic_era_", {}}};
  ASSERT_TRUE(update_settings(ctx_, [&](Settings& current) -> Result<void> {
    current = s;
    return {};
  }));
  EXPECT_EQ(load_settings(), s);
  EXPECT_EQ(ctx_.settings.get(), s);
  // Overrides are written in ascending key order whatever order they were set in.
  EXPECT_LT(read(home_ / "settings.json").find("\"a\": \"forever\""), read(home_ / "settings.json").find("\"b\""));
}

TEST_F(SettingsTest, UnreadableFilesGiveDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no file at all
    bool warns;
  };
  const std::array cases = {
      Case{"missing", std::nullopt, false},
      Case{"empty object", "{}", false},
      Case{"unknown keys", R"({"colour": "red", "paused": true})", false},
      Case{"empty file", "", true},
      Case{"wrong type", R"({"paused": "yes"})", true},
      Case{"key given twice", R"({"paused": true, "paused": false})", true},
      Case{"retention out of range", R"({"log_retention_days": -1})", true},
      Case{"bad archive mode", R"({"log_archive": "zip"})", true},
      Case{"not an object", "[]", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_);
    if (c.text) write(home_ / "settings.json", *c.text);
    test::LogWatch watch;
    Settings loaded = load_settings();
    Settings want;
    if (std::string(c.name) == "unknown keys") want.paused = true;
    EXPECT_EQ(loaded, want) << c.name;
    EXPECT_EQ(watch.saw("is unreadable ("), c.warns) << c.name;
    EXPECT_EQ(std::filesystem::exists(home_ / "settings.json.broken"), c.warns) << c.name;
    if (c.warns) {
      EXPECT_EQ(read(home_ / "settings.json.broken"), *c.text) << c.name;
      EXPECT_TRUE(watch.saw("settings.json is unreadable (")) << c.name;
      EXPECT_TRUE(watch.saw("); starting fresh and keeping a copy")) << c.name;
    }
  }
}

TEST_F(SettingsTest, PatchRules) {
  std::filesystem::create_directories(root_ / "wow");
  struct Case {
    std::string patch;
    std::string error;  // empty: accepted
    std::function<void(const Settings&)> check;
  };
  const std::string wow = (root_ / "wow").generic_string();  // no backslashes to escape in JSON
  const std::array cases = {
      Case{R"({"log_retention_days": 0})", "", [](auto& s) { EXPECT_EQ(s.log_retention_days, 1u); }},
      Case{R"({"log_retention_days": 1000})", "", [](auto& s) { EXPECT_EQ(s.log_retention_days, 365u); }},
      Case{R"({"log_retention_days": -3})", "", [](auto& s) { EXPECT_EQ(s.log_retention_days, 14u); }},
      Case{R"({"log_retention_days": "30"})", "", [](auto& s) { EXPECT_EQ(s.log_retention_days, 14u); }},
      Case{R"({"log_archive": "delete"})", "", [](auto& s) { EXPECT_EQ(s.log_archive, LogArchive::Delete); }},
      Case{R"({"log_archive": 3})", "", [](auto& s) { EXPECT_EQ(s.log_archive, LogArchive::Compress); }},
      Case{R"({"log_archive": "Delete", "paused": true})", "log_archive is compress, delete or keep", {}},
      Case{R"({"wow_roots": [")" + wow + R"(", 5]})", "",
           [&](auto& s) { EXPECT_EQ(s.wow_roots, std::vector<std::string>{wow}); }},
      Case{R"({"wow_roots": [")" + wow + R"(", "/no/such/folder"]})", "/no/such/folder is not a folder on this computer",
           {}},
      Case{R"({"client_overrides": {"a": "ignore", "b": 1}})", "",
           [](auto& s) { EXPECT_EQ(s.client_overrides, (std::map<std::string, std::string>{{"a", "ignore"}})); }},
      Case{R"({"share": {"bags": true, "gold": "yes"}, "paused": 1, "setup_done": true})", "",
           [](auto& s) {
             EXPECT_EQ(s.share, (Share{false, true, false}));
             EXPECT_FALSE(s.paused);
             EXPECT_TRUE(s.setup_done);
           }},
      Case{R"({"api_base": "https://evil.example", "low_priority": false, "auto_update_notice": "x"})", "",
           [](auto& s) { EXPECT_EQ(s, Settings{}); }},
      Case{R"([1, 2])", "", [](auto& s) { EXPECT_EQ(s, Settings{}); }},
      Case{R"({"wow_accounts": {"/g/_forever_": {"A": false, "B": true}}})", "",
           [](auto& s) { EXPECT_EQ(s.wow_accounts.at("/g/_forever_"), (std::map<std::string, bool>{{"A", false}, {"B", true}})); }},
      Case{R"({"wow_accounts": {"/g/_forever_": {"A": "no"}}, "paused": true})",
           "wow_accounts must name game folders, each with its accounts set to true or false", {}},
      Case{R"({"wow_accounts": ["A"]})", "wow_accounts must name game folders, each with its accounts set to true or false", {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_);
    ctx_.settings.set(Settings{});
    auto r = patch(c.patch);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.patch << ": " << r.error();
      c.check(ctx_.settings.get());
      c.check(load_settings());  // saved, even when nothing changed
      EXPECT_TRUE(std::filesystem::exists(home_ / "settings.json")) << c.patch;
    } else {
      ASSERT_FALSE(r) << c.patch;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(std::filesystem::exists(home_ / "settings.json")) << c.patch;
      EXPECT_EQ(ctx_.settings.get(), Settings{});
    }
  }
}

TEST_F(SettingsTest, AccountChoicesAddToThoseAlreadySaved) {
  ASSERT_TRUE(patch(R"({"wow_accounts": {"/g/_forever_": {"A": false, "B": true}}})"));
  ASSERT_TRUE(patch(R"({"wow_accounts": {"/g/_forever_": {"B": false}, "/g/_classic_era_": {"C": true}}})"));
  const std::map<std::string, std::map<std::string, bool>> both = {{"/g/_forever_", {{"A", false}, {"B", false}}},
                                                                   {"/g/_classic_era_", {{"C", true}}}};
  EXPECT_EQ(load_settings().wow_accounts, both);
  // A file from a program that had no such choice uses every account.
  ASSERT_TRUE(save_text_file(system_disk(), home_ / "settings.json", R"({"paused": true})"));
  EXPECT_TRUE(load_settings().wow_accounts.empty());
}

TEST_F(SettingsTest, AutomaticUpdatesGoToTheWebsiteFirst) {
  Settings s;
  s.auto_update_notice = "switched by the account";
  ctx_.settings.set(s);
  int calls = 0;

  // Not paired: set locally, the website is not told, no fetch follows.
  ASSERT_TRUE(patch(R"({"auto_updates": true})", [&](bool) -> Result<bool> { return ++calls, false; }));
  EXPECT_TRUE(ctx_.settings.get().auto_updates);
  EXPECT_FALSE(ctx_.settings.get().auto_update_notice);
  EXPECT_EQ(count_sync_commands(), 0);

  // Paired: told, saved, and the account's settings are fetched again.
  ASSERT_TRUE(patch(R"({"auto_updates": false})", [&](bool on) -> Result<bool> { return ++calls, !on; }));
  EXPECT_FALSE(ctx_.settings.get().auto_updates);
  EXPECT_EQ(count_sync_commands(), 1);

  // The website refuses: nothing at all is saved.
  auto r = patch(R"({"auto_updates": true, "paused": true})", [&](bool) -> Result<bool> { return fail("HTTP 500"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't save that on larkspur.example (HTTP 500). Try again in a minute.");
  EXPECT_FALSE(ctx_.settings.get().auto_updates);
  EXPECT_FALSE(ctx_.settings.get().paused);

  // A patch that will be refused anyway never reaches the website.
  EXPECT_FALSE(patch(R"({"auto_updates": true, "log_archive": "zip"})", [&](bool) -> Result<bool> { return ++calls, true; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(SettingsTest, ConcurrentChangesAreNotLost) {
  const std::array<const char*, 6> fields = {"paused", "autostart", "upload_combat_logs",
                                             "install_lk_stats", "install_lk_speed", "setup_done"};
  // Start from the opposite of what each thread sets.
  Settings start;
  start.autostart = start.upload_combat_logs = start.install_lk_stats = start.install_lk_speed = false;
  ctx_.settings.set(start);
  std::vector<std::thread> threads;
  for (const char* field : fields)
    threads.emplace_back([&, field] { EXPECT_TRUE(patch(fmt::format(R"({{"{}": true}})", field))); });
  threads.emplace_back([&] {
    EXPECT_TRUE(update_settings(ctx_, [](Settings& s) -> Result<void> {
      s.log_retention_days = 99;
      return {};
    }));
  });
  for (auto& t : threads) t.join();
  for (const Settings& s : {ctx_.settings.get(), load_settings()}) {
    EXPECT_TRUE(s.paused && s.autostart && s.upload_combat_logs && s.install_lk_stats && s.install_lk_speed &&
                s.setup_done);
    EXPECT_EQ(s.log_retention_days, 99u);
  }
}

TEST_F(SettingsTest, AFailedWriteKeepsTheRunningSettings) {
  write(root_ / "blocker", "a file where the home folder should be");
  env_.set("LK_HOME", (root_ / "blocker").string());
  auto r = patch(R"({"paused": true})");
  ASSERT_FALSE(r);
  EXPECT_FALSE(ctx_.settings.get().paused);
  EXPECT_TRUE(commands().empty());
}

TEST(SiteHost, IsTheHostOfApiBase) {
  const std::array<std::pair<const char*, const char*>, 5> cases = {{
      {"https://larkspur.example", "larkspur.example"},
      {"https://larkspur.example/", "larkspur.example"},
      {"http://127.0.0.1:8080/api", "127.0.0.1"},
      {"https://user@site.example:443?x", "site.example"},
      {"http://[::1]:9/", "[::1]"},
  }};
  for (auto [base, host] : cases) {
    Settings s;
    s.api_base = base;
    EXPECT_EQ(site_host(s), host) << base;
  }
}

}  // namespace
}  // namespace lk
