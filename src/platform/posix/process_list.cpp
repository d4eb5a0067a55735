// The process list from /proc. Wine rewrites a Windows program's command line so that it
// begins with the program's Windows path; the game side reads that, so the list carries the
// command line of every process.
#include <charconv>

#include "platform/files.h"
#include "platform/process_list.h"

namespace lk::platform {
namespace {

const fs::path kProc = "/proc";

// The NUL-separated items of a /proc file such as cmdline or environ.
std::vector<std::string> split_nul(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    out.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::uint32_t> pid_of(const std::string& name) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::vector<ProcessEntry>> list_processes() {
  std::error_code ec;
  fs::directory_iterator it(kProc, ec);
  if (ec) return std::nullopt;
  std::vector<ProcessEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto pid = pid_of(it->path().filename().string());
    if (!pid) continue;
    ProcessEntry entry;
    entry.pid = *pid;
    // A process that ends while being read keeps what was read; the caller decides.
    if (auto comm = read_file(it->path() / "comm")) {
      entry.name = std::move(*comm);
      if (!entry.name.empty() && entry.name.back() == '\n') entry.name.pop_back();
    }
    if (auto cmdline = read_file(it->path() / "cmdline")) entry.command_line = split_nul(*cmdline);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<fs::path> process_executable(std::uint32_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(kProc / std::to_string(pid) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::vector<std::string>> process_environment(std::uint32_t pid) {
  auto bytes = read_file(kProc / std::to_string(pid) / "environ");
  if (!bytes) return std::nullopt;
  return split_nul(*bytes);
}

}  // namespace lk::platform
