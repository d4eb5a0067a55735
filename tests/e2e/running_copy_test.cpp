// Two copies of the program in one home folder: the second hands its request to the first
// and ends; the installer's way of asking a running copy to quit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "core/home.h"
#include "core/running_copy.h"
#include "platform/process.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using test::RunningApp;
using namespace std::chrono_literals;

class RunningCopy : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    openings_ = root_ / "opened.txt";
    out_ = root_ / "app.out";
    test::record_openings(env_, openings_);
    // This build stands where the installed program lives, so a second copy, which a link
    // strips of every other argument, counts as the installed one and does not install itself.
    const auto installed = root_ / "user" / ".local" / "share" / "Programs" / "Larkspur" / "larkspur";
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::create_symlink(LK_BINARY, installed);
  }
  // A second copy started with `args`: its exit code.
  int second_copy(std::vector<std::string> args) {
    args.insert(args.begin(), LK_BINARY);
    auto run = platform::run_and_capture(args, {}, 15s);
    EXPECT_TRUE(run.has_value());
    return run ? run->exit_code : -1;
  }
  std::filesystem::path openings_;
  std::filesystem::path out_;
};

TEST_F(RunningCopy, ASecondCopyHandsOverItsRequestAndEnds) {
  RunningApp first({"--background"}, out_);
  ASSERT_TRUE(first.serving()) << Sandbox::read(out_);
  const std::string page = "http://127.0.0.1:" + std::to_string(first.port()) + "/#t=" + first.token() + "&p=";

  // Started by the user: the first copy shows its page.
  EXPECT_EQ(second_copy({}), 0);
  EXPECT_EQ(test::recorded_openings(openings_), std::vector<std::string>{page});

  // Started at log-on, or with a link (which the first copy's engine acts on): nothing opens.
  EXPECT_EQ(second_copy({"--background"}), 0);
  EXPECT_EQ(second_copy({"larkspur://settings", "--uninstall"}), 0);
  EXPECT_EQ(first.api("/api/state").status, 200) << "the first copy runs on";
  EXPECT_EQ(test::recorded_openings(openings_, 2).size(), 1u);
}

TEST_F(RunningCopy, AskingTheRunningCopyToQuitWaitsUntilItHasGone) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const auto started = std::chrono::steady_clock::now();
  ask_running_to_quit();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(app.wait_for_exit(0ms), 0) << "gone before the call returned";

  // Nobody left to ask: no request, at once.
  EXPECT_FALSE(forward_to_running("/api/forward", Json::object()));
  std::filesystem::remove(home_file("control.json"));
  auto missing = forward_to_running("/api/quit", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "control.json is missing or unreadable");
}

// The nice value of a process, from /proc.
int nice_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;  // field 19 is the nice value
  return std::stoi(field);
}

TEST_F(RunningCopy, LowPriorityLowersTheProcessOnlyWhenSwitchedOn) {
  const int ours = getpriority(PRIO_PROCESS, 0);
  {
    RunningApp app({"--background"}, out_);
    ASSERT_TRUE(app.serving());
    EXPECT_EQ(nice_of(app.pid()), std::min(ours + 5, 19));
  }
  Sandbox::write(home_file("settings.json"), R"({"low_priority": false})");
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving());
  EXPECT_EQ(nice_of(app.pid()), ours);
}

}  // namespace
}  // namespace lk
