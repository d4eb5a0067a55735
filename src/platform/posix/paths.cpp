#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace lk::platform {

std::string path_to_utf8(const fs::path& p) { return p.string(); }

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> local_app_data_dir() {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return fs::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path final_path_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path resolved = fs::canonical(p, ec);
  return ec ? p : resolved;
}

Result<fs::path> own_executable_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return self;
}

}  // namespace lk::platform
