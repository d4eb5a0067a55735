// How fast the SavedVariables reader is and how much memory it takes, on big files grown from
// the test fixtures, next to Lua 5.1's own dofile on the largest such file Lua can load.
//
// The files: the LK-Stats fixture's LarkspurDB with every collection (characters, private
// data, guild banks, sessions, ...) repeated until the file has the wanted size, numbers
// varied per copy as real play varies them, written the way the game writes; then the LK-Speed
// fixture's variable. Peak memory is the peak resident size of a child process that reads and
// parses one file, for both readers.
//
//   savedvars_bench [benchmark options]     the benchmarks, then the side-by-side figures
//   savedvars_bench --write FILE            write the 50 MB file, to profile the reader on
//   savedvars_bench --load FILE             child: read and parse FILE, print the CPU seconds
//                                           and the peak resident size
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/savedvars.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using lk::sv::Kind;
using lk::sv::Value;

constexpr std::size_t kBigFileBytes = 50'000'000;

// ---- writing files the way the game does --------------------------------------------------

bool is_integer_text(std::string_view key) {
  if (key.starts_with('-')) key.remove_prefix(1);
  return !key.empty() && key.size() < 16 && (key == "0" || key[0] != '0') &&
         key.find_first_not_of("0123456789") == std::string_view::npos;
}

// Writes values in the game's layout. Copies after the first differ the way the records of
// other characters and days do: every number of four digits or more, in numbers and inside
// texts (item strings, session ids, meter rows), moves by up to 10% of itself.
class GameWriter {
 public:
  explicit GameWriter(int copy) : copy_(copy), random_(0x9E3779B97F4A7C15ull * (copy + 1)) {}

  void key(std::string_view key, int depth, std::string& out) const {
    out.append(depth, '\t');
    if (is_integer_text(key)) {
      out += fmt::format("[{}]", key);
    } else {
      out += '[';
      quoted(key, out, false);
      out += ']';
    }
    out += " = ";
  }

  void value(const Value& v, int depth, std::string& out) const {
    switch (v.kind()) {
      case Kind::Null: out += "nil"; break;
      case Kind::Boolean: out += v.as_bool() ? "true" : "false"; break;
      case Kind::Integer: out += fmt::format("{}", vary(v.as_int())); break;
      case Kind::Double: out += fmt::format("{}", copy_ ? v.as_double() * (1 + next() % 10000 * 1e-5) : v.as_double()); break;
      case Kind::String: quoted(v.as_string(), out, true); break;
      case Kind::Array: {
        out += "{\n";
        std::size_t n = 0;
        for (const Value& item : v.items()) {
          out.append(depth + 1, '\t');
          value(item, depth + 1, out);
          out += fmt::format(", -- [{}]\n", ++n);
        }
        out.append(depth, '\t');
        out += '}';
        break;
      }
      case Kind::Object: {
        // The game writes a table's keys in its hash order, not sorted.
        std::vector<lk::sv::Member> members(v.members().begin(), v.members().end());
        for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[next() % i]);
        out += "{\n";
        for (const auto& m : members) member(m.key, m.value, depth + 1, out);
        out.append(depth, '\t');
        out += '}';
        break;
      }
    }
  }

  void member(std::string_view name, const Value& v, int depth, std::string& out) const {
    key(name, depth, out);
    value(v, depth, out);
    out += ",\n";
  }

 private:
  std::uint64_t next() const {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    return random_;
  }

  long long vary(long long i) const {
    if (copy_ == 0 || std::llabs(i) < 1000) return i;
    return i + static_cast<long long>(next() % static_cast<std::uint64_t>(std::llabs(i) / 10));
  }

  void quoted(std::string_view text, std::string& out, bool vary_digits) const {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (vary_digits && std::isdigit(c)) {
        const std::size_t end = std::min(text.find_first_not_of("0123456789", i), text.size());
        const std::string_view digits = text.substr(i, end - i);
        out += digits.size() >= 4 && digits.size() <= 12 ? fmt::format("{}", vary(std::stoll(std::string(digits))))
                                                         : std::string(digits);
        i = end - 1;
      } else if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        out += fmt::format("\\{}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }

  long long copy_;
  mutable std::uint64_t random_;
};

struct Sources {
  lk::sv::Tree stats;  // the LK-Stats fixture
  std::string speed;   // the LK-Speed fixture, appended as it is
};

// LarkspurDB with every collection repeated `copies` times, then the LK-Speed variable.
std::string grow_file(const Sources& sources, int copies) {
  std::string out = "\nLarkspurDB = {\n";
  for (const auto& [name, field] : sources.stats->get("LarkspurDB").members()) {
    if (!field.is_array() && !field.is_object()) {
      GameWriter(0).member(name, field, 1, out);
      continue;
    }
    GameWriter(0).key(name, 1, out);
    out += "{\n";
    std::size_t position = 0;
    for (int copy = 0; copy < copies; ++copy) {
      const GameWriter writer(copy);
      for (const Value& item : field.items()) {
        out += "\t\t";
        writer.value(item, 2, out);
        out += fmt::format(", -- [{}]\n", ++position);
      }
      for (const auto& m : field.members())
        writer.member(copy == 0 ? std::string(m.key) : fmt::format("{}#{}", m.key, copy), m.value, 2, out);
    }
    out += "\t},\n";
  }
  out += "}\n";
  out += sources.speed;
  return out;
}

std::string read_all(const fs::path& file) {
  auto bytes = lk::platform::read_file(file);
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// ---- child processes ----------------------------------------------------------------------
// Each figure comes from a fresh process that loads one file and prints its CPU seconds and
// its peak resident size (VmHWM, kB), so both readers are measured alike.

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string peak_resident_kb() {
  const std::string status = read_all("/proc/self/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return "0";
  const auto digits = status.find_first_of("0123456789", at);
  return status.substr(digits, status.find_first_not_of("0123456789", digits) - digits);
}

// The child side of --load: what a caller of the reader does with a file.
int load_once(const char* file) {
  const double start = cpu_seconds();
  auto tree = lk::sv::parse_file(read_all(file));
  const double seconds = cpu_seconds() - start;
  if (!tree) {
    std::cerr << tree.error().text() << "\n";
    return 1;
  }
  std::cout << seconds << " " << peak_resident_kb() << "\n";
  return 0;
}

constexpr const char* kLuaLoad = R"lua(local start = os.clock()
dofile(arg[1])
local seconds = os.clock() - start
local status = io.open("/proc/self/status"):read("*a")
io.write(seconds, " ", status:match("VmHWM:%s*(%d+)"), "\n")
)lua";

struct Measure {
  bool ok = false;
  double seconds = 0;  // best of the runs
  double peak_mb = 0;
  std::string error;
};

Measure measure(const std::vector<std::string>& argv, int runs) {
  Measure m;
  for (int i = 0; i < runs; ++i) {
    const auto run = lk::platform::run_and_capture(argv, {}, std::chrono::minutes(10));
    if (!run || run->exit_code != 0) {
      m.ok = false;
      m.error = run ? run->err : run.error();
      return m;
    }
    double seconds = 0, peak_kb = 0;
    std::istringstream(run->out) >> seconds >> peak_kb;
    m.seconds = i == 0 ? seconds : std::min(m.seconds, seconds);
    m.peak_mb = std::max(m.peak_mb, peak_kb / 1000);
    m.ok = true;
  }
  return m;
}

// Lua 5.1 loads the file with dofile and prints the CPU seconds that took.
std::vector<std::string> lua_command(const fs::path& script, const fs::path& file) {
  return {LK_LUA51, script.string(), file.string()};
}

std::vector<std::string> own_command(const fs::path& file) {
  return {lk::platform::own_executable_path().value().string(), "--load", file.string()};
}

// ---- the run -------------------------------------------------------------------------------

struct Workspace {
  fs::path dir = fs::temp_directory_path() / fmt::format("lk-savedvars-bench-{}", getpid());
  Workspace() { fs::create_directories(dir); }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void bench_parse(benchmark::State& state, const std::string* bytes, double peak_mb) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = *bytes;
    state.ResumeTiming();
    auto tree = lk::sv::parse_file(std::move(copy));
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree);
    state.PauseTiming();
    tree = lk::sv::parse_file("");  // freeing the old tree is not part of reading
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
  state.counters["file_MB"] = static_cast<double>(bytes->size()) / 1e6;
  state.counters["peak_MB"] = peak_mb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--load") return load_once(argv[2]);

  const fs::path fixtures = fs::path(LK_FIXTURES) / "savedvars";
  auto stats = lk::sv::parse_file(read_all(fixtures / "LK-Stats.lua"));
  if (!stats) {
    std::cerr << "LK-Stats fixture: " << stats.error().text() << "\n";
    return 1;
  }
  const Sources sources{*stats, read_all(fixtures / "LK-Speed.lua")};
  // Size the big file from the growth of one copy.
  const auto one = grow_file(sources, 1).size();
  const auto per_copy = grow_file(sources, 2).size() - one;
  const int big_copies = static_cast<int>((kBigFileBytes - one) / per_copy) + 1;
  const std::string big = grow_file(sources, big_copies);
  if (argc == 3 && std::string_view(argv[1]) == "--write") {
    write_all(argv[2], big);
    return 0;
  }
  Workspace work;
  const fs::path big_file = work.dir / "big.lua";
  write_all(big_file, big);

  // The largest file of this kind that Lua 5.1 still loads, to within 2% of its copies.
  const fs::path lua_script = work.dir / "dofile.lua";
  write_all(lua_script, kLuaLoad);
  const fs::path lua_file = work.dir / "lua-size.lua";
  std::string lua_failure;
  int lo = 1, hi = big_copies;  // lo loads, hi does not (or is the big file itself)
  write_all(lua_file, big);
  if (const Measure whole = measure(lua_command(lua_script, lua_file), 1); whole.ok) {
    lo = hi;
  } else {
    lua_failure = whole.error;
    while (hi - lo > std::max(1, lo / 50)) {
      const int mid = lo + (hi - lo) / 2;
      write_all(lua_file, grow_file(sources, mid));
      (measure(lua_command(lua_script, lua_file), 1).ok ? lo : hi) = mid;
    }
  }
  const std::string lua_size = grow_file(sources, lo);
  write_all(lua_file, lua_size);

  const Measure ours_big = measure(own_command(big_file), 1);
  const Measure ours = measure(own_command(lua_file), 3);
  const Measure lua = measure(lua_command(lua_script, lua_file), 3);

  benchmark::RegisterBenchmark("ReadSavedVariables/big", bench_parse, &big, ours_big.peak_mb)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReadSavedVariables/lua_size", bench_parse, &lua_size, ours.peak_mb)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double mb = lua_size.size() / 1e6;
  std::cout << fmt::format("\nSide by side: read and parse one file, best of 3, CPU time (1 MB = 10^6 bytes)\n");
  if (!lua_failure.empty()) {
    std::string first_line = lua_failure.substr(0, lua_failure.find('\n'));
    std::cout << fmt::format("Lua 5.1 cannot load the {:.1f} MB file: {}\n", big.size() / 1e6, first_line);
  }
  std::cout << fmt::format("file: {:.1f} MB ({} copies of the LK-Stats collections), the largest Lua 5.1 loads\n", mb,
                           lo);
  if (!lua.ok || !ours.ok) {
    std::cout << "a reader failed: " << lua.error << ours.error << "\n";
    return 1;
  }
  std::cout << fmt::format("  Lua 5.1 dofile     {:8.1f} MB/s   peak {:7.1f} MB\n", mb / lua.seconds, lua.peak_mb);
  std::cout << fmt::format("  SavedVariables     {:8.1f} MB/s   peak {:7.1f} MB\n", mb / ours.seconds, ours.peak_mb);
  std::cout << fmt::format("  ratio              {:8.2f}x faster, {:.2f}x the memory\n", lua.seconds / ours.seconds,
                           ours.peak_mb / lua.peak_mb);
  std::cout << fmt::format("{:.1f} MB file: {:.1f} MB/s, peak {:.1f} MB\n", big.size() / 1e6,
                           big.size() / 1e6 / ours_big.seconds, ours_big.peak_mb);
  return 0;
}
