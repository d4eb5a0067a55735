// The self-test: the program's own run in this build, a sample log that gives the wrong count,
// and the rules on which shared libraries may be mapped.
#include <gtest/gtest.h>

#include <sstream>

#include "build_config.h"
#include "combatlog/sample_log.h"
#include "install/self_test.h"
#include "platform/posix/library_rules.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

platform::LibraryCheck passing_libraries() { return {"system libraries only", true, "3 libraries from /usr/lib"}; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SelfTestTest : public test::Sandbox {
 protected:
  platform::ProcessOutput run_program(const std::vector<std::string>& env = {}) {
    auto run = platform::run_and_capture({LK_BINARY, "--self-test"}, env, std::chrono::seconds(60));
    EXPECT_TRUE(run) << run.error();
    return run ? *run : platform::ProcessOutput{};
  }
};

TEST_F(SelfTestTest, TheBuiltProgramPassesEveryCheckInOrder) {
  const auto run = run_program();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  const std::string ok = "self-test ok " + std::string(build::kVersion);
  const char* expected_starts[] = {"ok   release key (",       "ok   combat log parser (3 pulls)",
                                   "ok   saved variables reader", "ok   private-data encryption (",
                                   "ok   gzip",                   "ok   zstd",
                                   "ok   system libraries only (", "ok   bundled addons (LK-Stats ",
                                   ok.c_str()};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(expected_starts[i])) << lines[i];
  EXPECT_EQ(lines[2], "ok   saved variables reader");
  EXPECT_NE(lines[7].find(", LK-Speed "), std::string::npos) << lines[7];
}

TEST_F(SelfTestTest, ASampleLogWithTwoPullsFailsTheParserCheck) {
  const std::string_view sample = sample_raid_log();
  std::size_t third = 0;
  for (int i = 0; i < 3; ++i) third = sample.find("ENCOUNTER_START", third + 1);
  ASSERT_NE(third, std::string_view::npos);
  const std::string two_pulls(sample.substr(0, sample.rfind('\n', third) + 1));

  std::ostringstream out;
  EXPECT_EQ(run_self_test(out, {two_pulls, passing_libraries}), 1);
  const auto lines = lines_of(out.str());
  EXPECT_EQ(lines[1], "FAIL combat log parser (2 pulls)");
  EXPECT_EQ(lines[4], "ok   gzip") << "a failed check does not stop the later ones";
  EXPECT_EQ(lines.back(), "self-test FAILED " + std::string(build::kVersion));
}

TEST_F(SelfTestTest, LibrariesFromOutsideTheSystemFailTheProgram) {
  // A copy of one of the few libraries the portable program loads (GCC's unwinder) where
  // LD_LIBRARY_PATH sends the loader first.
  const fs::path planted = root_ / "planted";
  fs::create_directories(planted);
  fs::copy_file(fs::canonical("/lib/x86_64-linux-gnu/libgcc_s.so.1"), planted / "libgcc_s.so.1");

  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string detail;
  } cases[] = {
      {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=" + planted.string()},
       "libgcc_s.so.1 came from " + (planted / "libgcc_s.so.1").string() + " (LD_LIBRARY_PATH)"},
      {"LD_PRELOAD", {"LD_PRELOAD=" + (planted / "libgcc_s.so.1").string()},
       "libgcc_s.so.1 came from " + (planted / "libgcc_s.so.1").string() + " (LD_PRELOAD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = run_program(c.env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("FAIL system libraries only (" + c.detail + ")\n"), std::string::npos) << run.out;
  }
}

TEST(LibraryRules, FirstProblemOrTheFoldersUsed) {
  using platform::posix::LibraryFacts;
  const fs::path sys = "/usr/lib", own = "/opt/larkspur", extra = "/home/u/libs";
  auto facts = [&](std::vector<fs::path> mapped) {
    return LibraryFacts{std::move(mapped), {sys, "/usr/local/lib"}, own, {extra}, {"/usr/lib/libpre.so", "libbare.so"}};
  };
  struct Case {
    std::vector<fs::path> mapped;
    bool passed;
    std::string detail;
  } cases[] = {
      {{"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/gio/modules/libdconf.so",
        "/usr/local/lib/libfmt.so.9"},
       true, "3 libraries from /usr/lib/x86_64-linux-gnu, /usr/lib/x86_64-linux-gnu/gio/modules, /usr/local/lib"},
      {{"/usr/lib/libc.so.6", "/opt/larkspur/libssl.so.3"}, false, "libssl.so.3 came from /opt/larkspur/libssl.so.3"},
      {{"/usr/lib/libpre.so"}, false, "libpre.so came from /usr/lib/libpre.so (LD_PRELOAD)"},
      {{"/usr/lib/x86_64-linux-gnu/libbare.so"}, false,
       "libbare.so came from /usr/lib/x86_64-linux-gnu/libbare.so (LD_PRELOAD)"},
      {{"/home/u/libs/libz.so.1"}, false, "libz.so.1 came from /home/u/libs/libz.so.1 (LD_LIBRARY_PATH)"},
      {{"/home/u/libs/more/libz.so.1"}, false, "libz.so.1 came from /home/u/libs/more/libz.so.1"},
      {{"/usr/libexec/libz.so.1"}, false, "libz.so.1 came from /usr/libexec/libz.so.1"},
      {{}, false, "no library list"},
  };
  for (const auto& c : cases) {
    const auto check = platform::posix::judge_libraries(facts(c.mapped));
    EXPECT_EQ(check.passed, c.passed) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

}  // namespace
}  // namespace lk
