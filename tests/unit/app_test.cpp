// The command line run in-process, the way `main` runs it.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string_view>

#include "app/program.h"
#include "build_config.h"

namespace lk {
namespace {

TEST(OneShotTable, EachOptionHasOneRow) {
  std::set<std::string_view> seen;
  for (const auto& shot : one_shots()) EXPECT_TRUE(seen.insert(shot.option).second) << shot.option;
}

TEST(OneShotTable, TheFirstCommandAskedForRunsAndAnyPrintingOptionTakesTheConsole) {
  struct Case {
    std::vector<std::string> args;
    std::string_view runs;  // empty: no one-shot command, the program goes on to run
    std::string_view file;
    bool console;
  };
  const std::array cases = {
      Case{{"--help", "--version"}, "--version", "", true},  // the table's order, not the line's
      Case{{"whatever", "--uninstall", "--quiet"}, "--uninstall", "", false},
      Case{{"--uninstall", "--dump-sv"}, "--uninstall", "", true},
      Case{{"--parse-log"}, "", "", true},  // without its file the option is ignored
      Case{{"--parse-sv", "a.lua", "--dump-sv", "b.lua"}, "--parse-sv", "a.lua", true},
      Case{{"--frobnicate", "-v"}, "", "", false},  // unknown options are ignored without a message
      Case{{"LARKSPUR://pair?key=X", "--uninstall", "--version"}, "", "", false},  // the link replaces the rest
      Case{{}, "", "", false},
  };
  for (const auto& [args, runs, file, console] : cases) {
    const CommandLine cmd(args);
    const auto chosen = chosen_one_shot(cmd);
    const std::string line = ::testing::PrintToString(args);
    EXPECT_EQ(chosen ? chosen->shot->option : "", runs) << line;
    EXPECT_EQ(chosen ? chosen->file : "", file) << line;
    EXPECT_EQ(wants_console(cmd), console) << line;
  }
}

TEST(CommandLineInProcess, OneShotsWriteToTheConsoleTheyAreGiven) {
  const std::string version = std::string("Larkspur ") + build::kVersion + "\n";
  const std::string usage =
      version +
      "  --background  --uninstall [--quiet]  --self-test  --version\n  --parse-log <file>  --parse-sv <file>\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err_holds;  // empty: nothing on the error stream
  };
  const std::array cases = {
      Case{{"--version", "--help"}, 0, version, ""},
      Case{{"whatever", "--help"}, 0, usage, ""},
      Case{{"--dump-sv", "no-such-saved-file.lua"}, 2, "", "no-such-saved-file.lua"},
  };
  for (const auto& [args, exit_code, out, err_holds] : cases) {
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    EXPECT_EQ(run_command_line(args, {.out = out_stream, .err = err_stream}), exit_code) << args.front();
    EXPECT_EQ(out_stream.str(), out) << args.front();
    const std::string err = err_stream.str();
    EXPECT_TRUE(err_holds.empty() ? err.empty() : err.find(err_holds) != std::string::npos) << err;
  }
}

}  // namespace
}  // namespace lk
