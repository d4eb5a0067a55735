#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <ctime>
#include <fmt/chrono.h>

#include "core/utc_time.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/windows_side.h"
#include "support/sandbox.h"

namespace lk::platform {
namespace {

using PlatformTest = test::Sandbox;

// Central European rules: UTC+1, and UTC+2 from 01:00 UTC on the last Sunday of March to 01:00
// UTC on the last Sunday of October. Written as a POSIX rule, so no time-zone database is needed.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";

// Here the test sets TZ itself. Windows' zone is set in Windows, not by TZ: the Wine suite starts
// the Windows tests with TZ set to this rule, which Wine takes for the Windows zone while
// Windows' C runtime would misread it (summer time by American dates), so there the test shows
// that local times come from the Windows zone.
TEST(LocalTime, FollowsTheSystemsZoneRules) {
  struct RereadZone {
    ~RereadZone() { tzset(); }
  } reread_after_restore;  // destroyed after `zone` has put TZ back
  test::ScopedEnv zone;
  if (runs_windows_natively()) {
    if (env("TZ") != kBerlinRule) GTEST_SKIP() << "the Wine suite runs this with TZ set";
  } else {
    zone.set("TZ", kBerlinRule);
    tzset();
  }
  struct Case {
    std::int64_t utc;
    std::int32_t offset;
    const char* local;
  };
  const Case cases[] = {
      {1768478400, 60, "2026-01-15 13:00"},   // winter
      {1784116800, 120, "2026-07-15 14:00"},  // summer
      {1774745940, 60, "2026-03-29 01:59"},   // the minute before clocks go forward
      {1774746000, 120, "2026-03-29 03:00"},  // and the minute they did
      {1792889940, 120, "2026-10-25 02:59"},  // the minute before clocks go back
      {1792890000, 60, "2026-10-25 02:00"},
  };
  for (const auto& [utc, offset, local] : cases) {
    EXPECT_EQ(local_offset_at_utc(utc), offset) << local;
    EXPECT_EQ(fmt::format("{:%Y-%m-%d %H:%M}", local_tm(utc)), local);
  }
  // Back from local clocks, outside the hours that clocks skip or repeat.
  EXPECT_EQ(local_offset_at_local((1768478400 + 3600) / 60), 60);
  EXPECT_EQ(local_offset_at_local((1784116800 + 7200) / 60), 120);
}

// Folders deeper than Windows' 260 characters: the C runtime's listing under std::filesystem
// listed the current directory there instead (without an error), and remove_all went wrong
// with it. Both the platform's listing and the C++ library's must see the folder itself.
TEST_F(PlatformTest, FoldersOfAnyLengthList) {
  namespace fs = std::filesystem;
  fs::path deep = root_;
  for (char c = 'a'; deep.native().size() < 300; ++c) deep /= std::string(40, c);
  fs::create_directories(deep / "sub");
  for (const char* name : {"one.txt", "two.txt"}) test::Sandbox::write(deep / name, name);

  auto listed = list_folder(deep);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name + (e.is_folder ? "/" : "") + (e.is_file ? std::to_string(e.size) : ""));
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt7", "sub/", "two.txt7"}));

  std::vector<std::string> by_library;
  for (const auto& e : fs::directory_iterator(deep)) by_library.push_back(path_to_utf8(e.path().filename()));
  std::ranges::sort(by_library);
  EXPECT_EQ(by_library, (std::vector<std::string>{"one.txt", "sub", "two.txt"}));
  auto read = read_file(deep / "one.txt");
  EXPECT_EQ(read.value_or(""), "one.txt");
  EXPECT_TRUE(replace_file(deep / "two.txt", "2"));

  EXPECT_EQ(fs::remove_all(deep), 4u);
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(root_));

  // A folder that is missing has nothing in it; one that cannot be listed is an error.
  EXPECT_TRUE(list_folder(root_ / "missing").value().empty());
  test::Sandbox::write(root_ / "a-file", "x");
  EXPECT_FALSE(list_folder(root_ / "a-file"));
}

TEST_F(PlatformTest, InstanceLockIsPerFile) {
  std::filesystem::create_directories(root_ / "a");
  std::filesystem::create_directories(root_ / "b");
  auto [first, held] = FileLock::try_take(root_ / "a" / "instance.lock");
  ASSERT_EQ(first, FileLock::Outcome::Taken);
  EXPECT_EQ(FileLock::try_take(root_ / "a" / "instance.lock").first, FileLock::Outcome::HeldElsewhere);
  EXPECT_EQ(FileLock::try_take(root_ / "b" / "instance.lock").first, FileLock::Outcome::Taken);
  EXPECT_EQ(FileLock::try_take(root_ / "missing" / "instance.lock").first, FileLock::Outcome::CannotOpen);
  held.release();
  EXPECT_EQ(FileLock::try_take(root_ / "a" / "instance.lock").first, FileLock::Outcome::Taken);
}

TEST_F(PlatformTest, ReplaceFileLeavesTheOldFileWhenItCannotWrite) {
  const auto target = root_ / "settings.json";
  write(target, "old");
  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(std::filesystem::exists(root_ / "settings.tmp"));

  std::filesystem::create_directories(root_ / "settings.tmp" / "in-the-way");  // the temporary name is taken
  auto r = replace_file(target, "newer");
  EXPECT_FALSE(r);
  EXPECT_EQ(read(target), "new");
}

}  // namespace
}  // namespace lk::platform

#include "core/dialogs.h"
#include "support/log_watch.h"

namespace lk {
namespace {

// Desktop dialog tools and shell scripts as the dialog command: the Windows backend's own
// test covers LK_DIALOG_COMMAND with a Windows program.
class DialogTest : public test::Sandbox {
 protected:
  void SetUp() override {
    if (platform::runs_windows_natively()) GTEST_SKIP() << "dialogs through desktop tools";
    Sandbox::SetUp();
  }
};

TEST_F(DialogTest, DialogCommandAnswersAndReceivesTheText) {
  const auto script = root_ / "answer.sh";
  write(script, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$(dirname \"$0\")/asked\"\n[ \"$1\" = question ] && exit 1\nexit 0\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  env_.set("LK_DIALOG_COMMAND", script.string());
  EXPECT_FALSE(ask_yes_no("Install now?"));
  EXPECT_EQ(read(root_ / "asked"), "question|Install now?");
  message_box("Done; \"quoted\" & $(not run)");
  EXPECT_EQ(read(root_ / "asked"), "info|Done; \"quoted\" & $(not run)");
  env_.set("LK_DIALOG_COMMAND", "/bin/true");
  EXPECT_TRUE(ask_yes_no("Pair?"));
}

// Each kind of dialog as the desktop's tool shows it: the uninstall's questions have No as the
// default button, link questions the message box's information icon.
TEST_F(DialogTest, DesktopToolsShowEachKindInItsStyle) {
  const auto bin = root_ / "bin";
  for (const char* tool : {"zenity", "kdialog"}) {
    write(bin / tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/../args\"\nexit 1\n");
    std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
  }
  env_.unset("LK_DIALOG_COMMAND");
  env_.set("DISPLAY", ":0");
  env_.set("PATH", bin.string());
  const auto shown = [&](auto show) {
    show();
    std::string args = read(root_ / "args");
    std::ranges::replace(args, '\n', ' ');
    return args;
  };
  const auto info = [] { message_box("T"); };
  const auto link_question = [] { EXPECT_FALSE(ask_yes_no("T")); };
  const auto risky_question = [] { EXPECT_FALSE(ask_yes_no_default_no("T")); };

  EXPECT_EQ(shown(info), "--info --title=Larkspur --no-markup --text T ");
  EXPECT_EQ(shown(link_question), "--question --icon-name=dialog-information --title=Larkspur --no-markup --text T ");
  EXPECT_EQ(shown(risky_question), "--question --default-cancel --title=Larkspur --no-markup --text T ");
  std::filesystem::remove(bin / "zenity");
  EXPECT_EQ(shown(info), "--title Larkspur --msgbox T ");
  EXPECT_EQ(shown(link_question), "--title Larkspur --yesno T ");
  EXPECT_EQ(shown(risky_question), "--title Larkspur --warningyesno T ");
}

TEST_F(DialogTest, WithoutADesktopTheTextIsLoggedAndQuestionsAreNo) {
  env_.unset("LK_DIALOG_COMMAND");
  env_.unset("DISPLAY");
  env_.unset("WAYLAND_DISPLAY");
  test::LogWatch watch;
  message_box("Larkspur could not start its worker.");
  EXPECT_TRUE(watch.saw("INFO  Larkspur could not start its worker."));
  EXPECT_FALSE(ask_yes_no("Install now?"));
}

}  // namespace
}  // namespace lk
