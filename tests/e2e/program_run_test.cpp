// The whole program, started as a user would, with devsite as the website and a game folder
// in the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/settings.h"
#include "core/state.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "platform/sockets.h"
#include "support/running_app.h"
#include "support/running_program.h"
#include "support/sandbox.h"

namespace lk {
namespace {

const std::string kKey = "lkp_" + std::string(40, 'e') + "2E2";

class ProgramRunTest : public test::Sandbox {};

TEST_F(ProgramRunTest, SavedDataReachesTheSiteAndTheProgramStopsCleanly) {
  test::DevSite site(root_ / "site", {"--key", kKey});
  const auto wow = root_ / "World of Warcraft";
  const auto client = test::make_client(wow, "_forever_");
  write(client / "WTF" / "Account" / "A" / "SavedVariables" / "LK-Stats.lua",
        read(std::filesystem::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua"));
  std::filesystem::last_write_time(client / "WTF" / "Account" / "A" / "SavedVariables" / "LK-Stats.lua",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  write(home_ / "settings.json",
        Json{{"api_base", site.base()}, {"wow_roots", {wow.string()}}, {"install_lk_speed", false}}.dump());
  write(root_ / "secrets.json", Json{{"upload-key", kKey}}.dump());

  test::RunningProgram program({"--run-here", "--background"}, {});
  EXPECT_TRUE(test::wait_until([&] { return site.stored_subjects().size() >= 4; }, 30))
      << "uploads: " << site.received()["uploads"].dump();
  EXPECT_EQ(program.stop(), 0);
  const State state = load_state();
  EXPECT_EQ(state.sv_mtimes.size(), 1u);
  ASSERT_TRUE(state.whoami);
  EXPECT_EQ(state.whoami->name, "Devsite Tester");
  EXPECT_TRUE(std::filesystem::exists(client / "Interface" / "AddOns" / "LK-Stats" / "LK-Stats.toc"))
      << "the addon went in";
}

// Quit while the engine waits on a website that never answers: the program still ends within
// a few seconds instead of waiting out the request's time limit.
TEST_F(ProgramRunTest, QuitEndsTheProgramWhileTheEngineIsBusy) {
  const auto silent = platform::listen_on_loopback();
  ASSERT_TRUE(silent) << silent.error();
  write(home_ / "settings.json",
        Json{{"api_base", "http://127.0.0.1:" + std::to_string(silent->port)}, {"setup_done", true}}.dump());
  write(root_ / "secrets.json", Json{{"upload-key", kKey}}.dump());

  test::RunningApp app({"--background"}, root_ / "app.out");
  ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
  std::optional<platform::SocketHandle> request;
  ASSERT_TRUE(test::wait_until([&] { return (request = platform::accept_connection(silent->socket)).has_value(); }, 20))
      << "the engine asks the website something at start";
  EXPECT_EQ(app.api("/api/quit", Json::object()).status, 200);
  EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(8)), 0) << read(root_ / "app.out");
  platform::close_socket(*request);
  platform::close_socket(silent->socket);
}

// What the program keeps about the player is the user's alone: a home folder it makes is
// owner-only, and one that others could open is closed at start, with one warning.
TEST_F(ProgramRunTest, TheHomeFolderIsOpenToTheUserAlone) {
  const auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000u;
  };
  const auto warnings = [&] {
    const std::string log = read(home_ / "app.log");
    std::size_t n = 0;
    for (auto at = log.find("other users of this PC could open"); at != std::string::npos;
         at = log.find("other users of this PC could open", at + 1))
      ++n;
    return n;
  };
  const auto run_once = [&] {
    test::RunningApp app({"--background"}, root_ / "app.out");
    ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
    EXPECT_EQ(app.api("/api/quit", Json::object()).status, 200);
    EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(10)), 0);
  };
  ASSERT_FALSE(std::filesystem::exists(home_));
  run_once();
  EXPECT_EQ(mode(home_), 0700u) << "made owner-only";
  EXPECT_EQ(warnings(), 0u) << "a folder it made itself is nothing to warn about";

  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  run_once();
  EXPECT_EQ(mode(home_), 0700u);
  EXPECT_EQ(warnings(), 1u);
  run_once();
  EXPECT_EQ(warnings(), 1u) << "said once";
}

}  // namespace
}  // namespace lk
