// `larkspur --parse-log` as a whole process beside the parser's own speed on the same file:
// EU raid nights (a third of the names beyond ASCII, WoW Forever's 19-field block, gear at
// every pull) of 50 MB and 200 MB, and 1 GB with LK_BENCH_LARGE set. The program runs as a
// child with its output thrown away; its CPU time and peak memory come from the kernel. The
// parser reads the same file the way the command does (4 MiB pieces, closed records taken
// and dropped). The best of three runs of each is kept.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "big_log.h"
#include "combatlog/parser.h"
#include "combatlog/tailer.h"
#include "platform/shared_files.h"

extern char** environ;

namespace lk {
std::string_view eu_raid_log_forever();  // written by tools/make_sample_log.py at build time
}  // namespace lk

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Thread CPU seconds for reading and parsing the whole file as --parse-log does.
double parser_seconds(const fs::path& path) {
  lk::LogTail tail{lk::CombatLogParser(lk::builtin_parser_data(), lk::system_local_offset()), 0, {}};
  auto reader = lk::platform::SharedReader::open(path);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().c_str());
    std::exit(1);
  }
  const double t0 = thread_cpu_seconds();
  for (;;) {
    const std::uint64_t before = tail.read_position;
    if (!lk::feed_from(*reader, tail, lk::kTailReadPiece)) break;
    tail.parser.take_closed();
    if (tail.read_position - before < lk::kTailReadPiece) break;
  }
  lk::finish_tail(tail, tail.read_position);
  tail.parser.take_closed();
  return thread_cpu_seconds() - t0;
}

struct Run {
  double wall_s = 0, cpu_s = 0;
  double peak_rss_mb = 0;
};

// The program with --parse-log over the file, its output to /dev/null, a fresh home folder.
Run run_program(const fs::path& path, const fs::path& home) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text{"LK_HOME=" + home.string()};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 8) != "LK_HOME=") env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = LK_LARKSPUR, flag = "--parse-log", file = path.string();
  char* argv[] = {program.data(), flag.data(), file.data(), nullptr};

  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s --parse-log %s failed\n", program.c_str(), file.c_str());
    std::exit(1);
  }
  Run r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main() {
  std::vector<std::pair<const char*, std::uint64_t>> sizes = {{"50MB", 50'000'000}, {"200MB", 200'000'000}};
  if (std::getenv("LK_BENCH_LARGE")) sizes.emplace_back("1GB", 1'000'000'000);
  const fs::path home = fs::temp_directory_path() / ("lk-bench-parse-log-home-" + std::to_string(::getpid()));
  fs::create_directories(home);

  std::printf("--parse-log as a whole process beside the parser alone, EU raid night (WoW Forever shape)\n");
  std::printf("goal: process MB/s at least parser MB/s / 1.5, peak memory the same at every size\n\n");
  for (const auto& [name, target] : sizes) {
    const fs::path log = lk::bench::make_big_log(lk::eu_raid_log_forever(), name, 8 * 60 * 1000, target);
    const double mb = static_cast<double>(fs::file_size(log)) / 1e6;
    double parser = 1e9;
    Run best{1e9, 1e9, 0};
    for (int i = 0; i < kRuns; ++i) {
      parser = std::min(parser, parser_seconds(log));
      const Run r = run_program(log, home);
      best.wall_s = std::min(best.wall_s, r.wall_s);
      best.cpu_s = std::min(best.cpu_s, r.cpu_s);
      best.peak_rss_mb = std::max(best.peak_rss_mb, r.peak_rss_mb);
    }
    std::printf("%s (%.0f MB): parser %.0f MB/s (%.2f s CPU); --parse-log %.0f MB/s CPU (%.2f s), %.0f MB/s wall "
                "(%.2f s); parser/process %.2f (goal <= 1.5); peak RSS %.0f MB\n",
                name, mb, mb / parser, parser, mb / best.cpu_s, best.cpu_s, mb / best.wall_s, best.wall_s,
                best.cpu_s / parser, best.peak_rss_mb);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove(log, ec);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
