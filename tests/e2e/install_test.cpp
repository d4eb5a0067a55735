// Installing for one user in a sandboxed home: the self-install path of a downloaded copy,
// the registration it leaves, and the after-install routine of the installed copy.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <thread>

#include "build_config.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/state.h"
#include "install/after_install.h"
#include "install/registration.h"
#include "install/self_install.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/programs.h"
#include "support/desktop_user.h"
#include "support/game_tree.h"
#include "support/running_program.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class InstallTest : public test::DesktopUser {
 protected:
  void SetUp() override {
    DesktopUser::SetUp();
    download_ = user_ / "Downloads" / ("larkspur-" + std::string(build::kVersion));
    write(download_, "the new program");
  }

  // Deps whose program start and sleeps are recorded, not done.
  SelfInstallDeps fake_deps() {
    return {.running = {.ask_to_quit = [this] { events_.push_back("asked to quit"); },
                        .forward_link = [this](const std::string& link) { events_.push_back("forwarded " + link); }},
            .own_path = [this]() -> Result<fs::path> { return download_; },
            .start =
                [this](const std::vector<std::string>& argv) -> Result<void> {
                  started_.push_back(argv);
                  return {};
                },
            .sleep = [this](std::chrono::milliseconds ms) { slept_ += ms; }};
  }

  void write_settings(const Json& j) { write(home_ / "settings.json", j.dump()); }
  fs::path launcher() const { return data_home_ / "applications" / "larkspur.desktop"; }
  fs::path autostart() const { return config_home_ / "autostart" / "larkspur.desktop"; }

  fs::path download_;
  std::vector<std::string> events_;
  std::vector<std::vector<std::string>> started_;
  std::chrono::milliseconds slept_{0};
};

TEST_F(InstallTest, ADownloadedCopyInstallsRegistersAndStartsTheInstalledOne) {
  EXPECT_EQ(self_install(CommandLine({}), fake_deps()), 0);

  const fs::path installed = data_home_ / "Programs" / "Larkspur" / "larkspur";
  EXPECT_EQ(installed_exe(), installed);
  EXPECT_EQ(read(installed), "the new program");
  EXPECT_FALSE(fs::exists(installed.parent_path() / "larkspur.installing"));
  const std::string launcher_text = read(launcher());
  EXPECT_NE(launcher_text.find("Exec=" + installed.string() + " %u\n"), std::string::npos) << launcher_text;
  EXPECT_NE(launcher_text.find("MimeType=x-scheme-handler/larkspur;"), std::string::npos);
  EXPECT_GT(fs::file_size(installed.parent_path() / "larkspur.png"), 1000u);
  EXPECT_NE(read(autostart()).find("Exec=" + installed.string() + " --background\n"), std::string::npos);
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{installed.string(), "--setup"}}));
  EXPECT_EQ(events_, std::vector<std::string>{"asked to quit"});
  EXPECT_FALSE(fs::exists(download_)) << "the download is tidied away";
  EXPECT_NE(
      read(home_ / "app.log").find("INFO  installed " + std::string(build::kVersion) + " at " + installed.string()),
      std::string::npos);

  if (auto xdg_mime = platform::run_and_capture({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/larkspur"},
                                                {}, std::chrono::seconds(20));
      xdg_mime && xdg_mime->exit_code == 0) {
    EXPECT_EQ(xdg_mime->out, "larkspur.desktop\n") << "the launcher opens larkspur:// links";
  }
}

TEST_F(InstallTest, StartFlagAndStartUpEntryFollowTheSettings) {
  struct Case {
    const char* what;
    bool installed_before, setup_done, autostart, quiet;
    const char* flag;
  } cases[] = {
      {"first install", false, false, true, false, "--setup"},
      {"reinstall after setup, start-up off", true, true, false, false, "--installed"},
      {"reinstall before setup finished", true, false, true, false, "--setup"},
      {"quiet first install", false, false, false, true, "--installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(install_dir());
    if (c.installed_before) write(installed_exe(), "the old program");
    write(autostart(), "an entry of an earlier install");
    write_settings({{"setup_done", c.setup_done}, {"autostart", c.autostart}});
    started_.clear();
    EXPECT_EQ(self_install(CommandLine(c.quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{}),
                           fake_deps()),
              0);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0][1], c.flag);
    EXPECT_EQ(fs::exists(autostart()), c.autostart);
    write(download_, "the new program");
  }
}

TEST_F(InstallTest, TheSecondRunReplacesARunningInstalledCopy) {
  // The installed copy is a real program, running from its file.
  fs::create_directories(install_dir());
  fs::copy_file("/bin/sleep", installed_exe());
  pid_t running = ::fork();
  if (running == 0) {
    ::execl(installed_exe().c_str(), "larkspur", "30", nullptr);
    ::_exit(127);
  }
  write_settings({{"setup_done", true}});
  SelfInstallDeps deps = fake_deps();
  deps.running.ask_to_quit = [&] {
    events_.push_back(read(installed_exe()) == read("/bin/sleep") ? "asked the old copy to quit" : "too late");
    ::kill(running, SIGTERM);
  };

  EXPECT_EQ(self_install(CommandLine({"larkspur://pair?key=abc"}), deps), 0);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(read(installed_exe()), "the new program");
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{installed_exe().string(), "--installed"}}));
  EXPECT_EQ(events_, (std::vector<std::string>{"asked the old copy to quit", "forwarded larkspur://pair?key=abc"}));
}

// A download never replaces a newer installed program: that one is kept and started, with
// the link; an older or equal one is replaced as ever.
TEST_F(InstallTest, AnOlderDownloadKeepsTheNewerInstalledProgram) {
  struct Case {
    const char* installed_version;
    bool kept;
  } cases[] = {{"99.0.1", true}, {"1.0", false}, {build::kVersion, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed_version);
    write(installed_exe(), "the installed program");
    write(home_ / "state.json", Json{{"installed_version", c.installed_version}}.dump());
    write_settings({{"setup_done", true}});
    write(download_, "the downloaded program");
    started_.clear();
    events_.clear();
    EXPECT_EQ(self_install(CommandLine({"larkspur://pair?key=abc"}), fake_deps()), 0);
    ASSERT_EQ(started_.size(), 1u);
    const bool said = read(home_ / "app.log").find(fmt::format("kept the installed Larkspur {}: this copy is the older {}",
                                                               c.installed_version, build::kVersion)) !=
                      std::string::npos;
    EXPECT_EQ(said, c.kept);
    if (c.kept) {
      EXPECT_EQ(read(installed_exe()), "the installed program");
      EXPECT_EQ(started_[0], (std::vector<std::string>{installed_exe().string(), "larkspur://pair?key=abc"}));
      EXPECT_TRUE(events_.empty()) << "the running copy is left alone";
      EXPECT_TRUE(fs::exists(download_));
    } else {
      EXPECT_EQ(read(installed_exe()), "the downloaded program");
      EXPECT_EQ(started_[0], (std::vector<std::string>{installed_exe().string(), "--installed"}));
    }
  }
}

TEST_F(InstallTest, ACopyThatCannotBePutInPlaceIsReportedAfterThirtyAttempts) {
  // A folder where the copy must go: every attempt fails.
  write(install_dir() / "larkspur.installing" / "in the way", "");
  EXPECT_EQ(self_install(CommandLine({}), fake_deps()), 1);
  EXPECT_EQ(slept_, std::chrono::milliseconds(29 * 500));
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(fs::exists(download_));
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].second.starts_with("Larkspur could not be installed: could not copy the app into place: "))
      << shown[0].second;
  EXPECT_NE(read(home_ / "app.log").find("ERROR install failed: could not copy the app into place: "), std::string::npos);
}

TEST_F(InstallTest, OnlyALarkspurDownloadIsTidiedAway) {
  struct Case {
    fs::path file;
    bool deleted;
  } cases[] = {
      {user_ / "Downloads" / "Larkspur (1)", true},
      {user_ / "Downloads" / "sub" / "larkspur", true},
      {user_ / "Downloads" / "setup", false},
      {user_ / "Desktop" / "larkspur", false},
  };
  for (const auto& c : cases) {
    download_ = c.file;
    write(download_, "the new program");
    EXPECT_EQ(self_install(CommandLine({}), fake_deps()), 0);
    EXPECT_EQ(!fs::exists(c.file), c.deleted) << c.file;
  }
  // The Downloads folder the desktop names in user-dirs.dirs counts.
  write(config_home_ / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  download_ = user_ / "Fetched" / "larkspur";
  write(download_, "the new program");
  EXPECT_EQ(self_install(CommandLine({}), fake_deps()), 0);
  EXPECT_FALSE(fs::exists(download_));
}

TEST_F(InstallTest, AfterInstallPutsTheAddonsInAndClearsTheUpdateLeftovers) {
  const fs::path client = test::make_client(root_ / "World of Warcraft", "_forever_");
  write_settings({{"wow_roots", {(root_ / "World of Warcraft").string()}}});
  write(install_dir() / "larkspur.old", "old");
  write(install_dir() / "larkspur.new", "new");
  write(home_ / "update" / "download.part", "partial");

  after_install(true);

  EXPECT_TRUE(fs::exists(client / "Interface" / "AddOns" / "LK-Stats" / "LK-Stats.toc"));
  EXPECT_TRUE(fs::exists(client / "Interface" / "AddOns" / "LK-Speed" / "LK-Speed.toc"));
  EXPECT_FALSE(fs::exists(install_dir() / "larkspur.old"));
  EXPECT_FALSE(fs::exists(install_dir() / "larkspur.new"));
  EXPECT_FALSE(fs::exists(home_ / "update"));
  EXPECT_TRUE(fs::exists(launcher())) << "the registration names this version";
  EXPECT_EQ(load_state().installed_version, build::kVersion);
  EXPECT_NE(read(home_ / "app.log").find("after install (first: true): installed 2, removed 0, queued 0, errors 0"),
            std::string::npos);
}

// The pids of running programs whose executable is `program` (also once it was replaced).
std::vector<pid_t> running_from(const fs::path& program) {
  std::vector<pid_t> out;
  for (const auto& p : platform::list_processes().value_or(std::vector<platform::ProcessEntry>{})) {
    const auto exe = platform::process_executable(p.pid);
    if (exe && exe->string().starts_with(program.string())) out.push_back(static_cast<pid_t>(p.pid));
  }
  return out;
}

TEST_F(InstallTest, TheRealProgramInstallsItselfAndUninstallsWithoutLeavingFiles) {
  fs::copy_file(LK_BINARY, download_, fs::copy_options::overwrite_existing);
  auto setup = platform::run_and_capture({download_.string()}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->exit_code, 0) << setup->err;
  EXPECT_FALSE(fs::exists(download_));
  EXPECT_TRUE(fs::exists(launcher()));
  EXPECT_TRUE(fs::exists(autostart()));

  std::vector<pid_t> started;
  EXPECT_TRUE(test::wait_until([&] { return !(started = running_from(installed_exe())).empty(); }, 10));
  for (pid_t pid : started) {
    const std::string cmdline = read(fs::path("/proc") / std::to_string(pid) / "cmdline");
    EXPECT_EQ(cmdline, installed_exe().string() + std::string("\0--setup\0", 9));
    ::kill(pid, SIGTERM);
  }
  EXPECT_TRUE(test::wait_until([&] { return running_from(installed_exe()).empty(); }, 20));

  // A larkspur:// link opened the way a desktop opens it starts the installed program with the
  // link as its one argument.
  if (fs::exists("/usr/bin/xdg-open")) {
    // xdg-open without a desktop runs the handler itself and waits for it, so it is not waited for.
    env_.set("DISPLAY", ":99");
    ASSERT_TRUE(platform::start_detached({"/usr/bin/xdg-open", "larkspur://pair?key=abc"}));
    env_.unset("DISPLAY");
    EXPECT_TRUE(test::wait_until([&] { return !(started = running_from(installed_exe())).empty(); }, 10));
    for (pid_t pid : started) {
      using namespace std::string_literals;
      EXPECT_EQ(read(fs::path("/proc") / std::to_string(pid) / "cmdline"),
                installed_exe().string() + "\0larkspur://pair?key=abc\0"s);
      ::kill(pid, SIGTERM);
    }
    EXPECT_TRUE(test::wait_until([&] { return running_from(installed_exe()).empty(); }, 20));
  }

  auto removal = platform::run_and_capture({installed_exe().string(), "--uninstall", "--quiet"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(removal) << removal.error();
  EXPECT_EQ(removal->exit_code, 0) << removal->err;
  for (const fs::path& gone : {launcher(), autostart(), install_dir(), home_})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const auto& left : fs::recursive_directory_iterator(user_)) {
    EXPECT_EQ(left.path().string().find("arkspur"), std::string::npos) << left.path();
    if (left.path().filename() == "mimeapps.list") {
      EXPECT_EQ(read(left.path()).find("larkspur"), std::string::npos);
    }
  }
  EXPECT_TRUE(dialogs().empty());
}

}  // namespace
}  // namespace lk
