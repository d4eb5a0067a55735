// `larkspur --parse-log` as a whole process beside the parser's own speed on the same file:
// EU raid nights (a third of the names beyond ASCII, WoW Forever's 19-field block, gear at
// every pull) of 50 MB and 200 MB, and 1 GB with LK_BENCH_LARGE set. The program runs as a
// child with its output thrown away; its CPU time and peak memory come from the kernel. The
// parser reads the same file the way the command does (4 MiB pieces, closed records taken
// and dropped), timed by its thread's CPU clock. The best of three rounds of each is kept.
#include <benchmark/benchmark.h>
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

struct Size {
  const char* name;
  std::uint64_t target;
  fs::path log;
  double mb = 0;
  double parser_s = 1e9;  // the best of the rounds
  Run best{1e9, 1e9, 0};   // fastest CPU and wall time, highest peak memory
};

std::vector<Size> g_sizes = {{"50MB", 50'000'000, {}}, {"200MB", 200'000'000, {}}};
fs::path g_home;

// Each round reads the file with the parser alone and then runs the program over it, back to
// back, so the two figures see this machine in the same state.
void BM_ParseLogBesideParser(benchmark::State& state, Size* size) {
  if (size->log.empty()) {
    size->log = lk::bench::make_big_log(lk::eu_raid_log_forever(), size->name, 8 * 60 * 1000, size->target);
    size->mb = static_cast<double>(fs::file_size(size->log)) / 1e6;
  }
  for (auto _ : state) {
    size->parser_s = std::min(size->parser_s, parser_seconds(size->log));
    const Run r = run_program(size->log, g_home);
    size->best.wall_s = std::min(size->best.wall_s, r.wall_s);
    size->best.cpu_s = std::min(size->best.cpu_s, r.cpu_s);
    size->best.peak_rss_mb = std::max(size->best.peak_rss_mb, r.peak_rss_mb);
    state.SetIterationTime(r.wall_s);
  }
  state.counters["parser_MB/s"] = size->mb / size->parser_s;
  state.counters["process_MB/s"] = size->mb / size->best.cpu_s;
  state.counters["peak_RSS_MB"] = size->best.peak_rss_mb;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("LK_BENCH_LARGE")) g_sizes.push_back({"1GB", 1'000'000'000, {}});
  g_home = fs::temp_directory_path() / ("lk-bench-parse-log-home-" + std::to_string(::getpid()));
  fs::create_directories(g_home);
  benchmark::Initialize(&argc, argv);
  for (Size& size : g_sizes)
    benchmark::RegisterBenchmark((std::string("ParseLogBesideParser/") + size.name).c_str(), BM_ParseLogBesideParser,
                                 &size)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRuns);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n--parse-log as a whole process beside the parser alone, EU raid night (WoW Forever shape)\n");
  std::printf("goal: process MB/s at least parser MB/s / 1.5, peak memory the same at every size\n");
  for (const Size& size : g_sizes) {
    if (size.log.empty()) continue;  // not selected
    std::printf("%s (%.0f MB): parser %.0f MB/s (%.2f s CPU); --parse-log %.0f MB/s CPU (%.2f s), %.0f MB/s wall "
                "(%.2f s); parser/process %.2f (goal <= 1.5); peak RSS %.0f MB\n",
                size.name, size.mb, size.mb / size.parser_s, size.parser_s, size.mb / size.best.cpu_s, size.best.cpu_s,
                size.mb / size.best.wall_s, size.best.wall_s, size.best.cpu_s / size.parser_s, size.best.peak_rss_mb);
    std::error_code ec;
    fs::remove(size.log, ec);
  }
  std::error_code ec;
  fs::remove_all(g_home, ec);
  return 0;
}
