#include "game/process_watch.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <array>
#include <map>
#include <thread>

#include "platform/process_list.h"
#include "platform/windows_side.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// A fixed process table: each process with its listed name, command line, executable (none:
// cannot be read) and environment (none: cannot be read).
struct FakeProcess {
  std::string name;
  std::vector<std::string> command_line;
  std::optional<fs::path> exe;
  std::optional<std::vector<std::string>> env;
};

class FakeProcesses final : public ProcessSource {
 public:
  explicit FakeProcesses(std::vector<FakeProcess> table) : table_(std::move(table)) {}
  std::optional<std::vector<platform::ProcessEntry>> list() const override {
    if (broken) return std::nullopt;
    std::vector<platform::ProcessEntry> out;
    for (std::uint32_t pid = 0; pid < table_.size(); ++pid) {
      platform::ProcessEntry entry;
      entry.pid = pid;
      entry.name = table_[pid].name;
      entry.command_line = table_[pid].command_line;
      out.push_back(entry);
    }
    return out;
  }
  std::optional<fs::path> executable(std::uint32_t pid) const override { return table_.at(pid).exe; }
  std::optional<std::vector<std::string>> environment(std::uint32_t pid) const override { return table_.at(pid).env; }
  bool broken = false;

 private:
  std::vector<FakeProcess> table_;
};

TEST(ProcessRules, GameExecutableNames) {
  struct Case {
    const char* name;
    bool game;
  };
  const std::array cases = {
      Case{"Wow.exe", true},
      Case{"WowClassic.exe", true},
      Case{"WOWB.EXE", true},
      Case{"C:\\Games\\World of Warcraft\\_retail_\\Wow.exe", true},
      Case{"World of Warcraft.exe", true},
      Case{"World of Warcraft Launcher.exe", false},
      Case{"WowVoiceProxy.exe", false},
      Case{"Battle.net.exe", false},
      Case{"WowError.exe", false},
      Case{"BlizzardError.exe", false},
      Case{"wow", false},
      Case{"wow.exe/", false},  // the part after the last separator is empty
      Case{"wowup", false},
      Case{"Agent.exe", false},
  };
  for (const auto& [name, game] : cases) EXPECT_EQ(is_game_executable_name(name), game) << name;
}

TEST(ProcessRules, WineProgramPath) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(wine_program_path({"C:\\Program Files\\WoW\\Wow.exe", "-launch"}), "C:\\Program Files\\WoW\\Wow.exe");
  EXPECT_EQ(wine_program_path({"/usr/bin/wine64-preloader", "/usr/bin/wine64", "z:/games/Wow.exe"}),
            "z:/games/Wow.exe");
  EXPECT_EQ(wine_program_path(Args{"/usr/bin/bash", "C:\\x.exe"}), std::nullopt);
  EXPECT_EQ(wine_program_path(Args{"/usr/bin/wine", "Wow.exe"}), std::nullopt);
  EXPECT_EQ(wine_program_path(Args{}), std::nullopt);
}

class ProcessWatchTest : public test::Sandbox {
 protected:
  void SetUp() override {
    if (platform::runs_windows_natively()) GTEST_SKIP() << "Wine prefixes are Linux folders";
    Sandbox::SetUp();
    prefix = test::make_wine_prefix(root_ / "pfx");
    root = prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft";
    era = test::make_client(root, "_classic_era_");
    forever = test::make_client(root, "_forever_");
    test::make_dirs(root / "_classic_era_ptr_");  // a game folder that is not a listed client
    elsewhere = test::make_dirs(root_ / "elsewhere");
    for (const auto& exe : {forever / "Wow.exe", era / "WowClassic.exe", root / "_classic_era_ptr_" / "WowClassic.exe",
                            elsewhere / "Wow.exe"})
      test::write_file(exe, "MZ");
    clients = clients_from_candidates({{root, "test"}}, {});
    ASSERT_EQ(clients.size(), 2u);
  }
  RunningWow scan(std::vector<FakeProcess> table) {
    return scan_wow_processes(clients, FakeProcesses(std::move(table)));
  }

  fs::path prefix, root, era, forever, elsewhere;
  std::vector<Client> clients;
};

TEST_F(ProcessWatchTest, ProcessTable) {
  const std::vector<std::string> wine_env = {"HOME=/nowhere", "WINEPREFIX=" + prefix.string()};
  const fs::path home = test::make_dirs(root_ / "home");
  fs::create_directory_symlink(prefix, home / ".wine");
  struct Case {
    std::string label;
    FakeProcess process;
    bool any, unplaced;
    std::set<std::string> running;
  };
  const std::vector<Case> cases = {
      {"wow.exe in a client", {"Wow.exe", {}, forever / "Wow.exe", {}}, true, false, {path_key(forever)}},
      {"WowClassic.exe in a client", {"WowClassic.exe", {}, era / "WowClassic.exe", {}}, true, false, {path_key(era)}},
      {"the launcher",
       {"World of Warcraft Launcher.exe", {}, root / "World of Warcraft Launcher.exe", {}},
       false,
       false,
       {}},
      {"voice proxy", {"WowVoiceProxy.exe", {}, forever / "WowVoiceProxy.exe", {}}, false, false, {}},
      {"Battle.net", {"Battle.net.exe", {}, root_ / "Battle.net.exe", {}}, false, false, {}},
      {"unreadable path", {"Wow.exe", {}, std::nullopt, {}}, true, true, {}},
      {"in the installation, outside its clients",
       {"WowClassic.exe", {}, root / "_classic_era_ptr_" / "WowClassic.exe", {}},
       true,
       true,
       {}},
      {"elsewhere", {"Wow.exe", {}, elsewhere / "Wow.exe", {}}, true, false, {}},
      {"Wine: mapped through WINEPREFIX, other letter case",
       {"Wow.exe",
        {"C:\\PROGRAM FILES (X86)\\World of Warcraft\\_forever_\\Wow.exe", "-launch"},
        "/usr/bin/wine64-preloader",
        wine_env},
       true,
       false,
       {path_key(forever)}},
      {"Wine: the launcher, known by its command line although its listed name is cut",
       {"World of Warcra",
        {"C:\\Program Files (x86)\\World of Warcraft\\World of Warcraft Launcher.exe"},
        std::nullopt,
        wine_env},
       false,
       false,
       {}},
      {"Wine: environment unreadable",
       {"Wow.exe", {"C:\\Program Files (x86)\\World of Warcraft\\_forever_\\Wow.exe"}, std::nullopt, std::nullopt},
       true,
       true,
       {}},
      {"Wine: default prefix ~/.wine from the process's HOME",
       {"Wow.exe",
        {"C:\\Program Files (x86)\\World of Warcraft\\_forever_\\Wow.exe"},
        std::nullopt,
        std::vector<std::string>{"HOME=" + home.string()}},
       true,
       false,
       {path_key(forever)}},
      {"Wine: no such prefix",
       {"Wow.exe",
        {"C:\\Program Files (x86)\\World of Warcraft\\_forever_\\Wow.exe"},
        std::nullopt,
        std::vector<std::string>{"HOME=" + root_.string()}},
       true,
       true,
       {}},
      {"Wine: only the loader is visible", {"Wow.exe", {}, "/usr/bin/wine64-preloader", {}}, true, true, {}},
  };
  for (const auto& c : cases) {
    auto r = scan({c.process});
    EXPECT_EQ(r.any_running, c.any) << c.label;
    EXPECT_EQ(r.unplaced_game, c.unplaced) << c.label;
    EXPECT_EQ(r.running_dirs, c.running) << c.label;
  }
}

TEST_F(ProcessWatchTest, ClientRunning) {
  auto r = scan({{"bash", {"/bin/bash"}, "/bin/bash", {}}, {"Wow.exe", {}, forever / "Wow.exe", {}}});
  EXPECT_TRUE(client_running(r, forever));
  EXPECT_TRUE(client_running(r, forever.string() + "/"));  // compared by path key
  EXPECT_FALSE(client_running(r, era));

  // A game whose path cannot be read makes every client count as running.
  r = scan({{"Wow.exe", {}, forever / "Wow.exe", {}}, {"WowClassic.exe", {}, std::nullopt, {}}});
  EXPECT_TRUE(client_running(r, era));
  EXPECT_TRUE(client_running(r, root_ / "anything"));

  EXPECT_EQ(scan({}), RunningWow{});
  FakeProcesses broken({{"Wow.exe", {}, forever / "Wow.exe", {}}});
  broken.broken = true;
  EXPECT_EQ(scan_wow_processes(clients, broken), RunningWow{});
}

// The real process list: a process that shows a Windows path as its command line, the way Wine
// shows the programs it runs, with WINEPREFIX in its environment.
TEST_F(ProcessWatchTest, FindsAGameRunByWineAmongTheSystemsProcesses) {
#ifndef _WIN32  // posix_spawn; the fixture skips on Windows
  const std::string windows_exe = "C:\\Program Files (x86)\\World of Warcraft\\_classic_era_\\WowClassic.exe";
  std::vector<std::string> args = {"/bin/bash", "-c", "exec -a \"$0\" sleep 60", windows_exe};
  std::vector<std::string> env = {"WINEPREFIX=" + prefix.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);

  RunningWow r;
  for (int i = 0; i < 100 && !r.any_running; ++i) {  // until bash has become the "game"
    r = scan_wow_processes(clients);
    if (!r.any_running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(r.any_running);
  EXPECT_FALSE(r.unplaced_game);
  EXPECT_EQ(r.running_dirs, std::set<std::string>{path_key(era)});
#endif
}

}  // namespace
}  // namespace lk
