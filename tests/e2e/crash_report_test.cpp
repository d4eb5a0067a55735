// A crash of the real program: the report it leaves in crashes/, and the next start's message
// in the activity log and on the page, with the button's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_config.h"
#include "platform/paths.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class CrashReportTest : public test::Sandbox {};

std::vector<fs::path> reports_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with("crash-")) found.push_back(e.path());
  return found;
}

TEST_F(CrashReportTest, ACrashLeavesAReportThatTheNextStartShowsOnce) {
  const fs::path openings = root_ / "opened.txt";
  test::record_openings(env_, openings);
  write(home_ / "settings.json", Json{{"setup_done", true}, {"wow_roots", Json::array()}}.dump());
  {
    test::RunningApp crashed({"--background", "--crash-for-test"}, root_ / "crashed.out");
    EXPECT_EQ(crashed.wait_for_exit(std::chrono::seconds(20)), -1) << "ended by its signal";
  }
  const fs::path folder = home_ / "crashes";
  const auto reports = reports_in(folder);
  ASSERT_EQ(reports.size(), 1u) << read(root_ / "crashed.out");
  const std::string report = read(reports[0]);
  for (const std::string& part : {"Larkspur " + std::string(build::kVersion) + " stopped unexpectedly\ntime: ",
                                  std::string("fault: SIGSEGV (invalid memory access) at address 0x0\nthread: "),
                                  std::string("\nbacktrace:\n"), std::string("larkspur("),
                                  std::string("last lines of the activity log:\n"),
                                  std::string("INFO  crashing on purpose, as asked\n")})
    EXPECT_NE(report.find(part), std::string::npos) << part << " is missing from:\n" << report;
  EXPECT_EQ((fs::status(reports[0]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  const std::string message_start = "Larkspur stopped unexpectedly at ";
  const std::string message_end = ". A report is in " + platform::path_to_utf8(folder) + ".";
  {
    test::RunningApp next({"--background"}, root_ / "next.out");
    ASSERT_TRUE(next.serving()) << read(root_ / "next.out");
    const Json status = Json::parse(next.api("/api/state").body.value_or("null"))["status"];
    ASSERT_TRUE(status["crash_report"].is_string()) << status.dump();
    const std::string message = status["crash_report"];
    EXPECT_TRUE(message.starts_with(message_start) && message.ends_with(message_end)) << message;
    EXPECT_NE(read(home_ / "app.log").find("WARN  " + message + "\n"), std::string::npos) << read(home_ / "app.log");
    EXPECT_EQ(next.api("/api/open", Json{{"which", "crashes"}}).status, 200);
    EXPECT_EQ(test::recorded_openings(openings), std::vector<std::string>{platform::path_to_utf8(folder)});
    EXPECT_EQ(next.api("/api/quit", Json::object()).status, 200);
    EXPECT_EQ(next.wait_for_exit(std::chrono::seconds(10)), 0);
  }
  test::RunningApp after({"--background"}, root_ / "after.out");
  ASSERT_TRUE(after.serving()) << read(root_ / "after.out");
  EXPECT_TRUE(Json::parse(after.api("/api/state").body.value_or("null"))["status"]["crash_report"].is_null())
      << "a report is announced at one start only";
  EXPECT_EQ(reports_in(folder).size(), 1u);
}

}  // namespace
}  // namespace lk
