// The program with a game folder and nothing to do: it should cost next to nothing. Measured
// over 5 minutes at full length (46 s, at least one turn, in the quick pass): resident memory
// and CPU time, and reads of the saved files (through strace), which must not happen while
// their times stay the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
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

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One idle program with its own home folder, game folder and stand-in site; traced, it runs
// under strace, which writes down each file any of its threads opens.
class IdleProgram {
 public:
  IdleProgram(const fs::path& dir, test::ScopedEnv& env, bool traced) : site_(dir / "site"), trace_(dir / "opens.txt") {
    const fs::path wow = dir / "World of Warcraft";
    const fs::path client = test::make_client(wow, "_forever_");
    const fs::path saved = client / "WTF" / "Account" / "A" / "SavedVariables" / "LK-Stats.lua";
    put(saved, slurp(fs::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua"));
    fs::last_write_time(saved, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    const fs::path home = dir / "home";
    put(home / "settings.json",
                              Json{{"api_base", site_.base()}, {"wow_roots", {wow.string()}}}.dump());
    put(dir / "secrets.json", Json{{"upload-key", "lkp_" + std::string(43, 'i')}}.dump());
    env.set("LK_HOME", home.string());
    env.set("LK_SECRETS_FILE", (dir / "secrets.json").string());

    std::vector<std::string> args;
    if (traced) args = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat", "-o", trace_.string()};
    for (const char* a : {LK_BINARY, "--run-here", "--background"}) args.emplace_back(a);
    started_ = ::fork();
    if (started_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The program itself: the tracer's child once strace runs it.
    program_ = started_;
    for (int i = 0; i < 100 && traced && program_ == started_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream children(fmt::format("/proc/{}/task/{}/children", started_, started_));
      pid_t child = 0;
      if (children >> child) program_ = child;
    }
  }
  IdleProgram(const IdleProgram&) = delete;
  IdleProgram& operator=(const IdleProgram&) = delete;
  ~IdleProgram() {
    ::kill(program_, SIGTERM);
    int status = 0;
    ::waitpid(started_, &status, 0);
  }

  ProcessFigures figures() const { return figures_of(program_); }
  // What the tracer has written so far.
  std::string trace() const { return slurp(trace_); }

 private:
  test::DevSite site_;
  fs::path trace_;
  pid_t started_ = 0;
  pid_t program_ = 0;
};

class IdleDrill : public test::Sandbox {};

// Two copies at once, each with its own folders: the CPU and memory figures come from one that
// runs alone, since a tracer stops the program at every call it follows and so costs CPU time
// of its own; the file opens come from one under strace. The quick pass only traces.
TEST_F(IdleDrill, AnIdleProgramCostsNextToNothing) {
  const bool traced = fs::exists("/usr/bin/strace");
  std::optional<IdleProgram> measured;
  if (test::full_drills()) measured.emplace(root_ / "measured", env_, false);
  std::optional<IdleProgram> followed;
  if (traced) followed.emplace(root_ / "traced", env_, true);

  // The first minute's work (addons, the first reading and uploads, the site settings and
  // the state saved once they are in) is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(test::full_drills() ? 60 : 50));
  const ProcessFigures before = measured ? measured->figures() : ProcessFigures{};
  const auto opens_before = followed ? followed->trace().size() : 0;
  const int seconds = test::full_drills() ? 300 : 46;  // a turn comes at least every 45 s
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::string idle_opens = followed ? followed->trace().substr(opens_before) : "";

  // Reading the secret store (the status shows the private key's id) and listing folders are
  // the only file work of an idle turn: no game or addon file and no write.
  for (const char* unread : {"LK-Stats.lua", ".toc", "state.tmp", "settings.tmp"})
    EXPECT_EQ(idle_opens.find(unread), std::string::npos) << unread << " was opened while idle:\n" << idle_opens;
  if (measured) {
    const ProcessFigures after = measured->figures();
    const double cpu_percent = 100 * (after.cpu_s - before.cpu_s) / seconds;
    std::printf("idle over %d s without a tracer: resident %.1f MB (peak %.1f MB), CPU %.3f%% of one core\n",
                seconds, after.rss_mb, after.peak_rss_mb, cpu_percent);
    EXPECT_LT(after.rss_mb, 25.0);
    EXPECT_LT(cpu_percent, 0.1);
  }
}

}  // namespace
}  // namespace lk
