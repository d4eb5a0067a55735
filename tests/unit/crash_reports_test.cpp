#include "app/crash_reports.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/crash_text.h"
#include "platform/paths.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
namespace ct = platform::crash_text;

// Known answers worked out by hand from the calendar, not from the code under test.
TEST(CrashText, StemsAndHeadsCarryTheUtcTime) {
  constexpr std::array cases{
      std::pair<std::int64_t, std::string_view>{0, "crash-19700101-000000-7"},
      std::pair<std::int64_t, std::string_view>{951782400, "crash-20000229-000000-7"},    // a leap day
      std::pair<std::int64_t, std::string_view>{1797556937, "crash-20261218-012217-7"},
      std::pair<std::int64_t, std::string_view>{4102444799, "crash-20991231-235959-7"},
  };
  for (const auto& [seconds, stem] : cases) {
    char buf[64];
    ct::Line line(buf, sizeof buf);
    ct::report_stem(line, seconds, 7);
    EXPECT_EQ(line.view(), stem) << seconds;
  }
  char buf[256];
  ct::Line head(buf, sizeof buf);
  ct::report_head(head, "1.4.1", 1797556937);
  EXPECT_EQ(head.view(), "Larkspur 1.4.1 stopped unexpectedly\ntime: 1797556937 (2026-12-18 01:22:17 UTC)\n");
  char small[8];
  ct::Line cut(small, sizeof small);
  cut.text("fault: ").hex(0xc0000005);
  EXPECT_EQ(cut.view(), "fault: 0") << "what does not fit is cut, never written past the buffer";
}

TEST(CrashText, TheLastLinesOfALogTail) {
  struct Case {
    std::string_view tail;
    std::size_t lines;
    bool cut;
    std::string_view want;
  };
  constexpr std::array cases{
      Case{"a\nb\nc\n", 2, false, "b\nc\n"},
      Case{"a\nb\nc\n", 5, false, "a\nb\nc\n"},
      Case{"artial\nb\nc\n", 5, true, "b\nc\n"},  // the first line was cut by the read
      Case{"no line break", 3, true, ""},
      Case{"a\nb", 1, false, "b"},
      Case{"", 3, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.tail.substr(ct::last_lines_start(c.tail, c.lines, c.cut)), c.want) << c.tail;
}

class CrashReports : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    folder_ = root_ / "crashes";
    fs::create_directories(folder_);
  }
  void add_report(std::string_view stem, std::int64_t seconds, bool dump = false) {
    write(folder_ / (std::string(stem) + ".txt"),
          "Larkspur 1.4.1 stopped unexpectedly\ntime: " + std::to_string(seconds) + " (UTC)\n");
    if (dump) write(folder_ / (std::string(stem) + ".dmp"), "MDMP");
  }
  std::optional<std::string> take() {
    return take_new_crash_report(folder_, [](std::int64_t s) { return "T" + std::to_string(s); });
  }
  fs::path folder_;
};

TEST_F(CrashReports, TheNewestReportIsAnnouncedOnceAndFiveAreKept) {
  EXPECT_EQ(take(), std::nullopt) << "no report, no message";
  for (int i = 1; i <= 6; ++i) add_report("crash-2026121" + std::to_string(i) + "-200000-1", 100 + i, i == 1 || i == 6);
  EXPECT_EQ(take(), crash_message("T106", platform::path_to_utf8(folder_)));
  EXPECT_EQ(take(), std::nullopt) << "announced at one start only";
  EXPECT_FALSE(fs::exists(folder_ / "crash-20261211-200000-1.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "crash-20261211-200000-1.dmp")) << "a dump goes with its report";
  EXPECT_TRUE(fs::exists(folder_ / "crash-20261216-200000-1.dmp"));
  for (int i = 2; i <= 6; ++i) EXPECT_TRUE(fs::exists(folder_ / ("crash-2026121" + std::to_string(i) + "-200000-1.txt")));

  add_report("crash-20261217-200000-1", 107);
  EXPECT_EQ(take(), crash_message("T107", platform::path_to_utf8(folder_))) << "a later crash is news again";
  EXPECT_FALSE(fs::exists(folder_ / "crash-20261212-200000-1.txt"));
}

TEST(CrashReportMessage, ReadsAsTheUserSeesIt) {
  EXPECT_EQ(crash_message("2026-12-18 01:22", "C:\\Users\\Åsa\\AppData\\Local\\Larkspur\\crashes"),
            "Larkspur stopped unexpectedly at 2026-12-18 01:22. A report is in "
            "C:\\Users\\Åsa\\AppData\\Local\\Larkspur\\crashes.");
}

}  // namespace
}  // namespace lk
