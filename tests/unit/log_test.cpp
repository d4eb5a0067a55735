#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "core/home.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/windows_side.h"
#include "support/failing_disk.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using LogTest = test::Sandbox;

TEST_F(LogTest, LineFormatPadsTheLevelToFive) {
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  for (auto [level, rest] : {std::pair{LogLevel::Info, "INFO  hello"}, {LogLevel::Warn, "WARN  hello"},
                             {LogLevel::Error, "ERROR hello"}}) {
    std::string line = format_log_line(std::time(nullptr), level, "hello");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(line.substr(20), rest);
  }
  // Messages are written unchanged, line breaks and all.
  EXPECT_EQ(format_log_line(0, LogLevel::Info, "a\nb {}").substr(20), "INFO  a\nb {}");
}

TEST_F(LogTest, AppendsToTheFileAndKeepsTheLast300Lines) {
  for (int i = 0; i < 301; ++i) log_info("line {}", i);
  auto lines = recent_lines();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_TRUE(lines.back().ends_with("INFO  line 300"));
  EXPECT_TRUE(lines[lines.size() - 300].ends_with("INFO  line 1"));

  std::string file = read(home_ / "app.log");
  EXPECT_TRUE(file.ends_with(" INFO  line 300\n"));
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 301);
}

TEST_F(LogTest, RotatesPastOneMebibyte) {
  write(home_ / "app.log", std::string(1048576, 'x'));
  log_info("at the limit");
  EXPECT_FALSE(std::filesystem::exists(home_ / "app.log.1"));

  write(home_ / "app.log", std::string(1048577, 'x'));
  write(home_ / "app.log.1", "older");
  log_warn("after rotation");
  EXPECT_EQ(std::filesystem::file_size(home_ / "app.log.1"), 1048577u);
  std::string fresh = read(home_ / "app.log");
  EXPECT_TRUE(fresh.ends_with(" WARN  after rotation\n"));
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST_F(LogTest, StandardErrorOnlyWhenAsked) {
  std::stringstream captured;
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  log_info("quiet");
  env_.set("LK_LOG_STDERR", "");
  log_info("loud");
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str().find("quiet"), std::string::npos);
  EXPECT_TRUE(captured.str().ends_with(" INFO  loud\n"));
}

TEST_F(LogTest, UnwritableHomeLosesOnlyTheFileLine) {
  write(root_ / "not-a-folder", "file");
  env_.set("LK_HOME", (root_ / "not-a-folder" / "home").string());
  log_error("still remembered");
  EXPECT_TRUE(recent_lines().back().ends_with("ERROR still remembered"));
}

TEST_F(LogTest, AFullDiskLosesOnlyTheFileLinesUntilSpaceReturns) {
  for (const auto& failure : test::kDiskFailures) {
    test::FailingDisk disk;
    set_log_disk(&disk);
    log_info("before");
    failure.arm(disk);
    log_warn("while full");
    EXPECT_TRUE(recent_lines().back().ends_with("WARN  while full")) << "the page still shows it: " << failure.name;
    disk.space_returned();
    log_info("after");
    set_log_disk(nullptr);
    const std::string file = read(home_ / "app.log");
    EXPECT_EQ(file.find("while full\n"), std::string::npos) << failure.name;
    EXPECT_TRUE(file.ends_with(" INFO  after\n")) << failure.name;
    std::filesystem::remove(home_ / "app.log");
  }
}

TEST_F(LogTest, HomeFolderRule) {
  EXPECT_EQ(home_dir(), home_);
  env_.unset("LK_HOME");
  if (platform::runs_windows_natively()) {  // the LocalAppData known folder
    EXPECT_EQ(home_dir(), *platform::local_app_data_dir() / "Larkspur");
    return;
  }
  env_.set("XDG_DATA_HOME", (root_ / "data").string());
  EXPECT_EQ(home_dir(), root_ / "data" / "Larkspur");
  env_.unset("XDG_DATA_HOME");
  env_.set("HOME", (root_ / "user").string());
  EXPECT_EQ(home_dir(), root_ / "user" / ".local" / "share" / "Larkspur");
  env_.unset("HOME");
  EXPECT_EQ(home_dir(), ".larkspur");
  EXPECT_EQ(home_file("state.json"), std::filesystem::path(".larkspur") / "state.json");
}

}  // namespace
}  // namespace lk
