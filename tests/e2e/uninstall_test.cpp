// Uninstalling for one user in a sandboxed home with one game folder that holds everything
// Larkspur puts there.
#include <gtest/gtest.h>

#include "core/home.h"
#include "core/json_io.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "platform/process.h"
#include "site/secrets.h"
#include "support/desktop_user.h"
#include "support/game_tree.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public test::DesktopUser {
 protected:
  void SetUp() override {
    DesktopUser::SetUp();
    client_ = test::make_client(root_ / "World of Warcraft", "_forever_");
    const fs::path addons = client_ / "Interface" / "AddOns";
    for (const char* folder : {"LK-Stats", "LK-Speed", "Larkspur", "Details", ".lk-staging-LK-Stats-1-2"})
      write(addons / folder / "file.lua", "-- addon");
    account_saved_ = test::make_saved(client_, "LK-Stats");
    write(account_saved_.parent_path() / "LK-Stats.lua.bak", "X = {}");
    const fs::path character = client_ / "WTF" / "Account" / "ACCOUNT1" / "Realm" / "Hero" / "SavedVariables";
    write(character / "LK-Speed.lua", "X = {}");
    write(character / "LK-Speed.lua.bak", "X = {}");
    write(client_ / "WTF" / "Account" / "ACCOUNT2" / "SavedVariables" / "LK-Speed.lua", "X = {}");
    other_saved_ = test::make_saved(client_, "Details");
    archive_ = client_ / "Logs" / "Larkspur-archive";
    write(archive_ / "WoWCombatLog.txt.zst", "zst");

    write(home_ / "settings.json", Json{{"wow_roots", {(root_ / "World of Warcraft").string()}}}.dump());
    ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_key"));
    ASSERT_TRUE(set_secret(kPrivateKeySecret, "private"));
    write(installed_exe(), "the program");
    ASSERT_TRUE(register_program(installed_exe()));
    ASSERT_TRUE(set_startup_entry(installed_exe()));
  }

  RunningCopyCalls calls() {
    return {.ask_to_quit = [this] { ++asked_to_quit_; }, .forward_link = [](const std::string&) {}};
  }

  fs::path addon(const char* name) const { return client_ / "Interface" / "AddOns" / name; }
  bool registered() const {
    return fs::exists(data_home_ / "applications" / "larkspur.desktop") ||
           fs::exists(config_home_ / "autostart" / "larkspur.desktop");
  }

  fs::path client_, account_saved_, other_saved_, archive_;
  int asked_to_quit_ = 0;
};

TEST_F(UninstallTest, QuietFromTheCommandLineAsksNothingAndKeepsSavedData) {
  // What a copy stopped while rewriting its launchers leaves beside them.
  const fs::path leftovers[] = {data_home_ / "applications" / "larkspur.tmp", config_home_ / "autostart" / "larkspur.tmp"};
  for (const auto& leftover : leftovers) write(leftover, "[Desktop Entry]\n");
  auto run = platform::run_and_capture({LK_BINARY, "--uninstall", "--quiet"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_TRUE(dialogs().empty());
  for (const char* gone : {"LK-Stats", "LK-Speed", "Larkspur", ".lk-staging-LK-Stats-1-2"})
    EXPECT_FALSE(fs::exists(addon(gone))) << gone;
  EXPECT_TRUE(fs::exists(addon("Details")));
  EXPECT_TRUE(fs::exists(account_saved_));
  EXPECT_TRUE(fs::exists(archive_));
  EXPECT_FALSE(get_secret(kUploadKeySecret));
  EXPECT_FALSE(get_secret(kPrivateKeySecret));
  EXPECT_FALSE(registered());
  for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(read(config_home_ / "mimeapps.list").find("larkspur"), std::string::npos) << "xdg-mime's entry went too";
  EXPECT_FALSE(fs::exists(home_));
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(UninstallTest, DeletingTheSavedDataTooListsEverythingRemoved) {
  answer({"yes", "yes"});
  EXPECT_EQ(uninstall(false, nullptr, calls()), UninstallOutcome::Removed);
  EXPECT_EQ(asked_to_quit_, 1);
  const std::string d = client_.string();
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].first, "question");
  EXPECT_TRUE(shown[0].second.starts_with("Uninstall Larkspur?\n\nThis removes the app,"));
  EXPECT_EQ(shown[1].second, "Also delete your saved addon data (LK-Stats/LK-Speed settings and history)?");
  EXPECT_EQ(shown[2], (std::pair<std::string, std::string>{
                          "info", "Larkspur has been removed.\n\nRemoved: LK-Stats from " + d + "; LK-Speed from " + d +
                                      "; Larkspur from " + d + "; 1 saved-data file(s) of LK-Stats in " + d +
                                      "; 2 saved-data file(s) of LK-Speed in " + d + "."}));
  EXPECT_FALSE(fs::exists(account_saved_));
  EXPECT_FALSE(fs::exists(account_saved_.parent_path() / "LK-Stats.lua.bak"));
  EXPECT_FALSE(fs::exists(client_ / "WTF" / "Account" / "ACCOUNT1" / "Realm" / "Hero" / "SavedVariables" / "LK-Speed.lua.bak"));
  EXPECT_TRUE(fs::exists(other_saved_));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(home_));
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(UninstallTest, DecliningFromThePageChangesNothing) {
  answer({"no"});
  AppContext ctx;
  ctx.settings.set(load_settings());
  const Settings before = ctx.settings.get();
  std::thread from_page = start_uninstall(ctx);
  from_page.join();  // had it removed anything, this process would have ended
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(ctx.settings.get(), before);
  EXPECT_TRUE(fs::exists(addon("LK-Stats")));
  EXPECT_TRUE(get_secret(kUploadKeySecret));
  EXPECT_TRUE(registered());
  EXPECT_TRUE(fs::exists(home_ / "settings.json"));
  EXPECT_TRUE(fs::exists(installed_exe()));
}

TEST_F(UninstallTest, InsideARunningCopyTheEngineIsKeptFromPuttingAddonsBack) {
  answer({"yes", "no"});
  AppContext ctx;
  ctx.settings.set(load_settings());
  EXPECT_EQ(uninstall(false, &ctx, calls()), UninstallOutcome::Removed);
  EXPECT_EQ(asked_to_quit_, 0) << "the copy that runs is this one";
  const Settings settings = ctx.settings.get();
  EXPECT_FALSE(settings.install_lk_stats || settings.install_lk_speed || settings.auto_updates);
  EXPECT_TRUE(settings.paused);
  EXPECT_FALSE(fs::exists(addon("LK-Stats")));
  EXPECT_TRUE(fs::exists(account_saved_));
}

TEST_F(UninstallTest, WithNoGameFolderTheMessageOnlySaysTheDataWasKept) {
  fs::remove_all(root_ / "World of Warcraft");
  answer({"yes", "no"});
  EXPECT_EQ(uninstall(false, nullptr, calls()), UninstallOutcome::Removed);
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].second, "Larkspur has been removed.\n\nYour saved addon data was kept in your WoW folders.");
}

// A home folder that LK_HOME points at and that holds other files too: only what Larkspur made
// goes, and the folder stays with a log line that says why.
TEST_F(UninstallTest, AHomeFolderWithOtherFilesKeepsThem) {
  write(home_ / "state.json", "{}");
  write(home_ / "app.log", "earlier lines\n");
  write(home_ / "outbox" / "sent" / "x.json.gz", "gz");
  write(home_ / "notes.txt", "mine");
  write(home_ / "Screenshots" / "a.png", "png");
  answer({"yes", "no"});
  EXPECT_EQ(uninstall(false, nullptr, calls()), UninstallOutcome::Removed);
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[2].second.find("; Larkspur's files from " + home_.string() + " (the other files there were kept)."),
            std::string::npos)
      << shown[2].second;
  for (const char* gone : {"settings.json", "state.json", "outbox"}) EXPECT_FALSE(fs::exists(home_ / gone)) << gone;
  EXPECT_EQ(read(home_ / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(home_ / "Screenshots" / "a.png"));
  const std::string log = read(home_ / "app.log");
  EXPECT_EQ(log.find("earlier lines"), std::string::npos);
  EXPECT_NE(log.find("removed Larkspur's files from " + home_.string() + " and kept the folder: it also holds "
                     "Screenshots, notes.txt"),
            std::string::npos)
      << log;
}

// The desktop's own dialog tool: both questions have No as their default button, so a stray
// Enter keeps everything.
TEST_F(UninstallTest, TheQuestionsHaveNoAsTheirDefaultButton) {
  const fs::path bin = root_ / "bin";
  write(bin / "zenity", "#!/bin/sh\nprintf '%s ' \"$@\" >> \"${0%/*}/../asked\"\nexit 1\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  env_.unset("LK_DIALOG_COMMAND");
  env_.set("DISPLAY", ":0");
  env_.set("PATH", bin.string());
  EXPECT_EQ(uninstall(false, nullptr, calls()), UninstallOutcome::Declined);
  EXPECT_TRUE(read(root_ / "asked").starts_with("--question --default-cancel ")) << read(root_ / "asked");
  EXPECT_TRUE(fs::exists(addon("LK-Stats")));
}

TEST(RemovedMessage, EntriesAreJoinedBySemicolonsAndEndWithAFullStop) {
  struct Case {
    std::vector<std::string> removed;
    bool data_deleted;
    const char* text;
  } cases[] = {
      {{"LK-Stats from A", "LK-Speed from A"}, true, "Larkspur has been removed.\n\nRemoved: LK-Stats from A; LK-Speed from A."},
      {{"LK-Stats from A"}, false,
       "Larkspur has been removed.\n\nRemoved: LK-Stats from A.\n\nYour saved addon data was kept in your WoW folders."},
      {{}, true, "Larkspur has been removed."},
  };
  for (const auto& c : cases) EXPECT_EQ(removed_message(c.removed, c.data_deleted), c.text);
}

}  // namespace
}  // namespace lk
