#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "build_config.h"
#include "core/cli.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace lk {
namespace {

TEST(WindowsCommandLine, SplitsLikeTheCRuntime) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  const std::array cases = {
      Case{R"(C:\Prog\lk.exe a b)", {R"(C:\Prog\lk.exe)", "a", "b"}},
      Case{R"("C:\Program Files\lk.exe" --version)", {R"(C:\Program Files\lk.exe)", "--version"}},
      Case{R"(lk "a b" c)", {"lk", "a b", "c"}},
      Case{R"(lk a\\\"b)", {"lk", R"(a\"b)"}},       // 2n+1 backslashes: n and a literal quote
      Case{R"(lk "a\\" b)", {"lk", R"(a\)", "b"}},    // 2n backslashes: n, quote ends the group
      Case{R"(lk a\b\\c)", {"lk", R"(a\b\\c)"}},      // backslashes not before a quote stay
      Case{R"(lk "say ""hi""")", {"lk", R"(say "hi")"}},
      Case{"lk   \t spaced\targs  ", {"lk", "spaced", "args"}},
      Case{R"(lk "")", {"lk", ""}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(split_windows_command_line(line), want) << line;
}

TEST(CommandLineRules, LinkReplacesEveryOtherArgument) {
  CommandLine cmd({"--uninstall", "LARKSPUR://pair?key=X", "--quiet", "larkspur://other"});
  EXPECT_EQ(cmd.args(), std::vector<std::string>{"LARKSPUR://pair?key=X"});
  EXPECT_FALSE(cmd.has("--uninstall"));
  EXPECT_EQ(cmd.link(), "LARKSPUR://pair?key=X");

  EXPECT_FALSE(is_link("larkspur:/x"));
  EXPECT_TRUE(is_link("LarkSpur://"));
}

TEST(CommandLineRules, OptionValueCountsOnlyWhenFollowed) {
  EXPECT_EQ(CommandLine({"--parse-log", "a.txt", "--parse-log", "b.txt"}).value_after("--parse-log"), "a.txt");
  EXPECT_EQ(CommandLine({"x", "--parse-log"}).value_after("--parse-log"), std::nullopt);
  EXPECT_FALSE(CommandLine({"--Version"}).has("--version"));  // case-sensitive
}

// The real program, started the way a user would start it.
class ProgramTest : public test::Sandbox {
 protected:
  platform::ProcessOutput run(std::vector<std::string> args) {
    args.insert(args.begin(), LK_BINARY);
    auto out = platform::run_and_capture(args, {"LK_HOME=" + home_.string()}, std::chrono::seconds(20));
    EXPECT_TRUE(out.has_value());
    return out.value_or(platform::ProcessOutput{});
  }
};

TEST_F(ProgramTest, VersionAndHelp) {
  const std::string version = "Larkspur " + std::string(build::kVersion) + "\n";
  const std::string usage =
      version +
      "  --background  --uninstall [--quiet]  --self-test  --version\n  --parse-log <file>  --parse-sv <file>\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::array cases = {
      Case{{"--version"}, version},
      Case{{"--help"}, usage},
      Case{{"--help", "--version"}, version},
      Case{{"whatever", "--help"}, usage},
  };
  for (const auto& [args, want] : cases) {
    auto out = run(args);
    EXPECT_EQ(out.exit_code, 0) << args.front();
    EXPECT_EQ(out.out, want) << args.front();
    EXPECT_EQ(out.err, "") << args.front();
  }
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

TEST_F(ProgramTest, OneCopyPerHomeFolder) {
  env_.set("LK_OPEN_COMMAND", "/bin/true");
  std::thread first([&] {
    platform::run_and_capture({LK_BINARY, "--run-here", "--background"}, {"LK_HOME=" + home_.string()},
                              std::chrono::seconds(5));
  });
  for (int i = 0; i < 100 && !std::filesystem::exists(home_ / "control.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The exit code of a second copy, or -1 while it still runs after 1.5 seconds.
  auto second = [&](const std::filesystem::path& home) {
    auto out = platform::run_and_capture({LK_BINARY, "--run-here", "--background"}, {"LK_HOME=" + home.string()},
                                         std::chrono::milliseconds(1500));
    return out ? out->exit_code : -2;
  };
  EXPECT_EQ(second(home_), 0) << "hands over to the first copy and ends";
  EXPECT_EQ(second(root_ / "other-home"), -1) << "runs on in a home folder of its own";
  first.join();
}

}  // namespace
}  // namespace lk
