// The program with a game folder and nothing to do: it should cost next to nothing. Measured
// over 5 minutes at full length (46 s, at least one turn, in the quick pass): resident memory, CPU time, and reads
// of the saved files (through strace), which must not happen while their times stay the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "drills/drill_scale.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

struct ProcessFigures {
  double rss_mb = 0;
  double peak_rss_mb = 0;
  double cpu_s = 0;
};

ProcessFigures figures_of(pid_t pid) {
  ProcessFigures f;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) f.rss_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) f.peak_rss_mb = std::stod(line.substr(6)) / 1024;
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  f.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return f;
}

class IdleDrill : public test::Sandbox {};

TEST_F(IdleDrill, AnIdleProgramCostsNextToNothing) {
  test::DevSite site(root_ / "site");
  const fs::path wow = root_ / "World of Warcraft";
  const fs::path client = test::make_client(wow, "_forever_");
  const fs::path saved = client / "WTF" / "Account" / "A" / "SavedVariables" / "LK-Stats.lua";
  write(saved, read(fs::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua"));
  fs::last_write_time(saved, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  write(home_ / "settings.json", Json{{"api_base", site.base()}, {"wow_roots", {wow.string()}}}.dump());
  write(root_ / "secrets.json", Json{{"upload-key", "lkp_" + std::string(43, 'i')}}.dump());

  // strace follows every thread and writes down each file the program opens.
  const fs::path trace = root_ / "opens.txt";
  const bool traced = fs::exists("/usr/bin/strace");
  std::vector<std::string> args;
  if (traced) args = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat", "-o", trace.string()};
  for (const char* a : {LK_BINARY, "--run-here", "--background"}) args.emplace_back(a);
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The program itself: the tracer's child once strace runs it.
  pid_t program = tracer;
  for (int i = 0; i < 100 && traced && program == tracer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", tracer, tracer));
    pid_t child = 0;
    if (children >> child) program = child;
  }

  // The first minute's work (addons, the first reading and uploads, the site settings and
  // the state saved once they are in) is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(test::full_drills() ? 60 : 50));
  const ProcessFigures before = figures_of(program);
  const auto opens_before = traced ? read(trace).size() : 0;
  const int seconds = test::full_drills() ? 300 : 46;  // a turn comes at least every 45 s
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessFigures after = figures_of(program);
  const std::string idle_opens = traced ? read(trace).substr(opens_before) : "";
  ::kill(program, SIGTERM);
  int status = 0;
  ::waitpid(tracer, &status, 0);

  const double cpu_percent = 100 * (after.cpu_s - before.cpu_s) / seconds;
  std::printf("idle over %d s: resident %.1f MB (peak %.1f MB), CPU %.3f%% of one core\n", seconds, after.rss_mb,
              after.peak_rss_mb, cpu_percent);
  // Reading the secret store (the status shows the private key's id) and listing folders are
  // the only file work of an idle turn: no game or addon file and no write.
  for (const char* unread : {"LK-Stats.lua", ".toc", "state.tmp", "settings.tmp"})
    EXPECT_EQ(idle_opens.find(unread), std::string::npos) << unread << " was opened while idle:\n" << idle_opens;
  if (test::full_drills()) {
    EXPECT_LT(after.rss_mb, 25.0);
    EXPECT_LT(cpu_percent, 0.1);
  }
}

}  // namespace
}  // namespace lk
