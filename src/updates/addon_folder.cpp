#include "updates/addon_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/any_case.h"
#include "core/text.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// The whole file, or the system's error text.
Result<std::string> read_text(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return fail(std::generic_category().message(EISDIR));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::generic_category().message(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(std::generic_category().message(errno));
  return text.str();
}

// Lines split at line feeds, each without a carriage return before its feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_version_in_toc(const fs::path& toc) {
  auto text = read_text(toc);
  if (!text) return std::nullopt;
  constexpr std::string_view kVersion = "## Version:";
  for (auto line : lines_of(*text)) {
    line = trim(line);
    if (line.starts_with(kVersion)) return std::string(trim(line.substr(kVersion.size())));
  }
  return "unknown";
}

// The engine asks for the installed versions on every turn; a .toc is read again only when
// its size or time changed, so an idle program reads no addon file.
std::optional<std::string> version_in_toc(const fs::path& toc) {
  struct Seen {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    std::optional<std::string> version;
  };
  static std::mutex mutex;
  static std::map<std::string, Seen> seen;
  std::error_code ec;
  const auto size = fs::file_size(toc, ec);
  const auto mtime = ec ? fs::file_time_type{} : fs::last_write_time(toc, ec);
  if (ec) return std::nullopt;
  const std::string key = platform::path_to_utf8(toc);
  {
    std::lock_guard lock(mutex);
    if (auto it = seen.find(key); it != seen.end() && it->second.size == size && it->second.mtime == mtime)
      return it->second.version;
  }
  auto version = read_version_in_toc(toc);  // read outside the lock
  std::lock_guard lock(mutex);
  seen[key] = {size, mtime, version};
  return version;
}

// Adds the owner's write right (on Windows: clears the read-only attribute) to a folder and
// everything in it, never following links out of it.
void make_writable(const fs::path& folder) {
  std::error_code ec;
  auto writable = [](const fs::path& p, bool is_folder) {
    std::error_code ignored;
    const auto rights = is_folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(p, rights, fs::perm_options::add, ignored);
  };
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  writable(folder, true);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code unreadable;
    const auto status = it->symlink_status(unreadable);
    if (unreadable || fs::is_symlink(status)) continue;
    writable(it->path(), fs::is_directory(status));
  }
}

}  // namespace

Result<void> check_addon_folder(const fs::path& folder, std::string_view name) {
  const fs::path parent = folder.parent_path();
  bool listed = false;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (platform::path_to_utf8(it->path().filename()) == name) listed = true;
  if (ec) return fail(fmt::format("cannot list {}: {}", platform::path_to_utf8(parent), ec.message()));
  if (!listed) return fail(fmt::format("{} is not listed in {}", name, platform::path_to_utf8(parent)));

  const fs::path toc = folder / platform::path_from_utf8(fmt::format("{}.toc", name));
  auto text = read_text(toc);
  if (!text)
    return fail(fmt::format("{} is not readable by this user ({}): WoW would not see {}", platform::path_to_utf8(toc),
                            text.error(), name));
  const auto lines = lines_of(*text);
  bool has_interface = false;
  for (auto line : lines) has_interface = has_interface || line.starts_with("## Interface:");
  if (!has_interface) return fail(fmt::format("{} has no ## Interface line", platform::path_to_utf8(toc)));

  for (auto line : lines) {
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    std::string listed_file(line);
    std::ranges::replace(listed_file, '\\', '/');
    const fs::path file = folder / platform::path_from_utf8(listed_file);
    std::ifstream in(file, std::ios::binary);
    if (!in || fs::is_directory(file, ec))
      return fail(fmt::format("{} (listed in {}.toc) is missing or unreadable", platform::path_to_utf8(file), name));
  }
  return {};
}

std::optional<std::string> installed_addon_version(const fs::path& dir, std::string_view name) {
  const fs::path folder = addon_folder(dir, name);
  if (auto v = version_in_toc(child_any_case(folder, fmt::format("{}.toc", name)))) return v;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".toc") continue;
    if (auto v = version_in_toc(it->path())) return v;
  }
  return std::nullopt;
}

Json installed_addons(const std::vector<Client>& clients) {
  Json out = Json::array();
  for (const auto& client : clients) {
    if (client.ignored || client.flavor == Flavor::Other) continue;
    Json addons = Json::object();
    for (const char* name : {"LK-Speed", "LK-Stats"}) {
      auto version = installed_addon_version(client.dir, name);
      addons[name] = version ? Json(*version) : Json(nullptr);
    }
    out.push_back({{"addons", std::move(addons)}, {"flavor", flavor_name(client.flavor)}});
  }
  return out;
}

bool remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!exists_here(folder)) return true;
  // Players' copied folders and backups often carry read-only files (on Windows a read-only
  // file cannot be deleted) or read-only folders (here their entries cannot be); Larkspur's
  // own folders are made writable and deleted again.
  make_writable(folder);
  fs::remove_all(folder, ec);
  return !exists_here(folder);
}

}  // namespace lk
