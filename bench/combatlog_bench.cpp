// Combat log parser speed and memory over large raid logs, beside a plain line count of the
// same file in the same run.
//
// Logs of at least 200 MB each: the built-in sample (WoW Forever's shape: 19-field advanced
// block, dates with the year and a four-digit fraction), a 40-player raid evening in the
// Classic Era 1.14 shape (16-field block, no year, damage with a base amount, COMBATANT_INFO
// with gear for every player at every pull), and a 40-player night on an EU realm in both
// shapes, where a third of the names carry accents, Nordic or Cyrillic letters; each repeated with its times shifted forward and
// its creature GUIDs renumbered, written to a temporary file and read back in 4 MiB pieces the
// way the tailer reads. Heap use is counted by replacing the global allocator.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "big_log.h"
#include "combatlog/parser.h"
#include "combatlog/sample_log.h"
#include "core/app_context.h"
#include "engine/engine.h"
#include "site/outbox.h"

namespace lk {
// The 40-player raid evenings, written by tools/make_sample_log.py at build time.
std::string_view classic_raid_log();
std::string_view eu_raid_log_forever();
std::string_view eu_raid_log_classic();
}  // namespace lk

// ---- heap accounting ----------------------------------------------------------------------

// The replacement operators pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counting is switched on only for the memory pass, so the timed passes pay nothing for it.
bool g_counting = false;
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (!p || !g_counting) return;
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
void note_free(void* p) {
  if (p && g_counting) g_live.fetch_sub(malloc_usable_size(p));
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::uint64_t kTargetBytes = 200ull * 1000 * 1000;
constexpr std::size_t kPiece = 4u << 20;

// Calls `take(piece)` for every 4 MiB piece of the file.
template <class Take>
std::uint64_t read_pieces(const std::filesystem::path& path, std::vector<char>& buffer, Take take) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return total;
}

struct Figures {
  double feed_mb_s = 0;
  double count_mb_s = 0;
  std::size_t heap_first_pull = 0;
  std::size_t heap_whole_file = 0;
  std::uint64_t lines = 0;
  std::uint64_t pulls = 0;
};

// One log to measure: the text it repeats and how long a round of it lasts.
struct Case {
  const char* name;
  const char* about;
  std::string_view (*source)();
  std::int64_t span_ms;
  std::filesystem::path path;
  Figures figures;

  const std::filesystem::path& big_log() {
    if (path.empty()) path = lk::bench::make_big_log(source(), name, span_ms, kTargetBytes);
    return path;
  }
};

Case g_cases[] = {
    // The sample covers a little over four minutes, the raid evening about five.
    {"sample", "the built-in sample repeated (WoW Forever shape)", lk::sample_raid_log, 6 * 60 * 1000, {}, {}},
    {"classic40", "a 40-player raid repeated (Classic Era 1.14 shape)", lk::classic_raid_log, 8 * 60 * 1000, {}, {}},
    // A night on an EU realm: a third of the raid, and so a third of the lines, with names
    // beyond ASCII, in the 19-field and the 16-field block.
    {"eu-forever", "a 40-player EU raid night repeated (WoW Forever shape, 19-field block)", lk::eu_raid_log_forever,
     8 * 60 * 1000, {}, {}},
    {"eu-classic", "a 40-player EU raid night repeated (Classic Era 1.14 shape, 16-field block)",
     lk::eu_raid_log_classic, 8 * 60 * 1000, {}, {}},
};

// Thread CPU time: the figures are per core and stay fair while other work shares the machine.
double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double mb_per_s(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// A plain line count: memchr over every 4 MiB piece. Returns MB/s of thread CPU time.
double line_count_mb_s(const std::filesystem::path& path) {
  std::vector<char> buffer(kPiece);
  const double t0 = cpu_seconds();
  std::uint64_t lines = 0;
  const std::uint64_t bytes = read_pieces(path, buffer, [&](std::string_view piece) {
    for (const char* p = piece.data(), *end = p + piece.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
      ++lines;
  });
  const double seconds = cpu_seconds() - t0;
  benchmark::DoNotOptimize(lines);
  return mb_per_s(bytes, seconds);
}

struct FeedResult {
  std::uint64_t bytes = 0, lines = 0, pulls = 0;
  double seconds = 0;               // thread CPU time of reading and parsing
  std::size_t heap_first_pull = 0;  // peak heap growth until the first pull closed
};

// Reads like the tailer: each piece lands behind the partial line kept from the last one. As
// with the line count, the read buffer is in memory before the clock starts.
FeedResult feed_file(const std::filesystem::path& path) {
  FeedResult result;
  const std::size_t heap_before = g_live.load();
  lk::CombatLogParser parser(lk::builtin_parser_data(), lk::system_local_offset());
  std::string pending(kPiece + (64u << 10), '\0');
  pending.clear();
  const double t0 = cpu_seconds();
  std::uint64_t position = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (;;) {
    const std::size_t kept = pending.size();
    ssize_t n = 0;
    pending.resize_and_overwrite(kept + kPiece, [&](char* buffer, std::size_t) {
      n = ::read(fd, buffer + kept, kPiece);
      return kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n <= 0) break;
    const std::size_t used = parser.feed(pending, position);
    position += used;
    pending.erase(0, used);
    for (const auto& r : parser.take_closed()) result.pulls += std::holds_alternative<lk::PullSummary>(r);
    if (result.pulls > 0 && result.heap_first_pull == 0) result.heap_first_pull = g_peak.load() - heap_before;
  }
  ::close(fd);
  result.bytes = position + pending.size();
  if (!pending.empty()) parser.parse_line(pending, result.bytes);
  parser.finish(result.bytes);
  result.seconds = cpu_seconds() - t0;
  result.lines = parser.lines();
  return result;
}

// Each round counts the lines and then feeds the parser, back to back, so the two figures
// see this machine in the same state; the best round of each is kept.
void BM_LineCountThenFeed(benchmark::State& state, Case* c) {
  FeedResult r;
  double count = 0, feed = 0;
  Figures& f = c->figures;
  for (auto _ : state) {
    count = line_count_mb_s(c->big_log());
    r = feed_file(c->big_log());
    feed = mb_per_s(r.bytes, r.seconds);
    f.count_mb_s = std::max(f.count_mb_s, count);
    f.feed_mb_s = std::max(f.feed_mb_s, feed);
  }
  f.lines = r.lines;
  f.pulls = r.pulls;
  state.counters["count_MB/s"] = count;
  state.counters["feed_MB/s"] = feed;
  state.SetBytesProcessed(static_cast<std::int64_t>(r.bytes * state.iterations()));
}

// One more pass with the allocator counting: peak heap by the first pull and over the file.
void measure_heap(Case& c) {
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  const FeedResult r = feed_file(c.big_log());
  g_counting = false;
  c.figures.heap_first_pull = r.heap_first_pull;
  c.figures.heap_whole_file = g_peak.load();
}

// ---- a backlog in the engine ------------------------------------------------------------

// The game's process, or none.
class Processes final : public lk::ProcessSource {
 public:
  explicit Processes(bool game) : game_(game) {}
  std::optional<std::vector<lk::platform::ProcessEntry>> list() const override {
    std::vector<lk::platform::ProcessEntry> out;
    if (game_) out.push_back({.pid = 1, .name = "Wow.exe", .command_line = {}});
    return out;
  }
  std::optional<std::filesystem::path> executable(std::uint32_t) const override { return std::nullopt; }
  std::optional<std::vector<std::string>> environment(std::uint32_t) const override { return std::nullopt; }

 private:
  bool game_;
};

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct BacklogResult {
  double seconds = 0;  // from the engine's start to the last pull queued
  double cpu_seconds = 0;  // the process's processor time over the same span, every thread counted
  int turns = 0;
  std::size_t queued = 0;
};

// A fresh engine with one WoW: Forever folder whose Logs hold `log` (written an hour ago), run
// as its cycle runs: a turn, then the wait it asks for. The waits of 10 seconds while a game runs
// are added, not slept. Ends when the log's checkpoint reaches its end.
BacklogResult run_backlog(const std::filesystem::path& log, bool game) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("lk-bench-backlog-" + std::to_string(::getpid()));
  fs::remove_all(root);
  lk::Client client;
  client.root = root / "World of Warcraft";
  client.folder = "_forever_";
  client.dir = client.root / client.folder;
  client.flavor = lk::Flavor::Forever;
  client.flavor_source = "bench";
  fs::create_directories(client.dir / "WTF");
  fs::create_directories(client.dir / "Logs");
  const fs::path file = client.dir / "Logs" / "WoWCombatLog-121726_210000.txt";
  fs::create_hard_link(log, file);
  fs::last_write_time(file, std::chrono::file_clock::now() - std::chrono::hours(1));
  ::setenv("LK_HOME", (root / "home").c_str(), 1);

  lk::AppContext ctx;
  lk::Settings settings;
  settings.api_base = "http://127.0.0.1:9";  // never called: no upload key is stored
  settings.install_lk_stats = settings.install_lk_speed = false;
  ctx.settings.set(settings);
  auto [sender, receiver] = lk::make_command_channel();
  ctx.commands.set(sender);
  Processes processes(game);
  lk::EngineDeps deps = lk::system_engine_deps();
  deps.find_clients = [&](const lk::Settings&) { return std::vector<lk::Client>{client}; };
  deps.processes = &processes;

  BacklogResult r;
  const std::uint64_t size = fs::file_size(file);
  const std::string key = file.string();
  const double t0 = wall_seconds();
  const double cpu0 = process_cpu_seconds();
  double waited = 0;
  {
    lk::Engine engine(ctx, std::move(receiver), deps);
    for (;;) {
      const bool short_wait = engine.turn();
      ++r.turns;
      const auto& logs = engine.state().logs;
      if (auto it = logs.find(key); it != logs.end() && it->second.checkpoint.offset >= size) break;
      waited += static_cast<double>(engine.next_wait(short_wait).count());
    }
    r.seconds = wall_seconds() - t0 + waited;
    r.cpu_seconds = process_cpu_seconds() - cpu0;
    r.queued = lk::list_outbox(root / "home" / "outbox").value_or(std::vector<lk::OutboxEntry>{}).size();
  }
  fs::remove_all(root);
  return r;
}

// `which`: "no-game" or "game" for one of the two runs, anything else for both.
void report_backlog(std::string_view which) {
  const auto log = lk::bench::make_big_log(lk::eu_raid_log_forever(), "backlog", 8 * 60 * 1000, 1ull << 30);
  std::printf("\nbacklog: a 1 GiB EU raid log left from an evening, read by the engine (wall time)\n");
  for (const bool game : {false, true}) {
    if (which == (game ? "no-game" : "game")) continue;
    const BacklogResult r = run_backlog(log, game);
    std::printf("%s: %.1f s from the start to the last pull queued (%.1f s of processor time), %d turns, %zu "
                "uploads queued%s\n",
                game ? "with a game running" : "no game running", r.seconds, r.cpu_seconds, r.turns, r.queued,
                game ? " (the 10-second waits between turns added, not slept)" : "");
  }
  std::error_code ec;
  std::filesystem::remove(log, ec);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (Case& c : g_cases)
    benchmark::RegisterBenchmark((std::string("LineCountThenFeed/") + c.name).c_str(), BM_LineCountThenFeed, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nfigures per core (thread CPU time)\n");
  for (Case& c : g_cases) {
    if (c.path.empty()) continue;  // not selected
    measure_heap(c);
    const Figures& f = c.figures;
    std::error_code ec;
    const auto size = std::filesystem::file_size(c.path, ec);
    std::filesystem::remove(c.path, ec);
    if (f.feed_mb_s <= 0 || f.count_mb_s <= 0) continue;
    std::printf("\n%s: %.1f MB, %s\n", c.name, static_cast<double>(size) / 1e6, c.about);
    std::printf("feed: %.0f MB/s over %llu lines, %llu pulls\n", f.feed_mb_s, static_cast<unsigned long long>(f.lines),
                static_cast<unsigned long long>(f.pulls));
    std::printf("memchr line count: %.0f MB/s\n", f.count_mb_s);
    std::printf("ratio: feed runs at 1/%.1f of the line count (goal: at least 1/3)\n",
                f.count_mb_s / f.feed_mb_s);
    std::printf("peak heap: %.2f MB by the first pull, %.2f MB over the whole file (the 4 MiB read buffer included)\n",
                static_cast<double>(f.heap_first_pull) / 1e6, static_cast<double>(f.heap_whole_file) / 1e6);
  }
  if (const char* which = std::getenv("LK_BENCH_BACKLOG")) report_backlog(which);
  return 0;
}
