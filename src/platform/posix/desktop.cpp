#include "platform/desktop.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/desktop_files.h"
#include "platform/posix/find_program.h"
#include "platform/process.h"

namespace lk::platform {
namespace {

constexpr auto kToolTimeout = std::chrono::seconds(10);

std::optional<fs::path> account_home() {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return fs::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_home() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return fs::path(*xdg);
  if (auto home = account_home()) return *home / ".config";
  return std::nullopt;
}

Result<fs::path> applications_dir() {
  auto data = local_app_data_dir();
  if (!data) return fail("no per-user data folder");
  return *data / "applications";
}

Result<fs::path> autostart_file() {
  auto config = config_home();
  if (!config) return fail("no per-user settings folder");
  return *config / "autostart" / std::string(posix::kDesktopFileName);
}

Result<void> write_desktop_file(const fs::path& file, std::string_view text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", path_to_utf8(file.parent_path()), ec.message()));
  return replace_file(file, text);
}

// Runs a desktop helper when it is installed; what it says and whether it worked do not matter.
void run_tool_if_present(std::string_view tool, std::vector<std::string> args) {
  auto program = posix::find_program(tool);
  if (!program) return;
  args.insert(args.begin(), *program);
  (void)run_and_capture(args, {}, kToolTimeout);
}

void refresh_desktop_database(const fs::path& applications) {
  run_tool_if_present("update-desktop-database", {path_to_utf8(applications)});
}

void drop_link_handler(const fs::path& mimeapps) {
  auto text = read_file(mimeapps);
  if (!text) return;
  const std::string kept = posix::without_link_handler(*text);
  if (kept != *text) (void)replace_file(mimeapps, kept);
}

// A desktop file and the temporary sibling a copy stopped while writing it may have left.
void remove_desktop_file(const fs::path& file, std::error_code& ec) {
  std::error_code tmp_ec;
  fs::remove(temporary_sibling(file), tmp_ec);
  fs::remove(file, ec);
}

}  // namespace

Result<void> write_program_registration(const ProgramRegistration& r) {
  auto applications = applications_dir();
  if (!applications) return fail(applications.error());
  const fs::path icon = r.program.parent_path() / "larkspur.png";
  auto text = posix::launcher_text(r.program, icon, r.version, r.site);
  if (!text) return fail(text.error());
  if (auto written = write_desktop_file(*applications / std::string(posix::kDesktopFileName), *text); !written)
    return written;
  // Without its icon the launcher still works; the desktop shows a generic one.
  if (!r.icon_png.empty()) (void)replace_file(icon, r.icon_png);
  run_tool_if_present("xdg-mime", {"default", std::string(posix::kDesktopFileName), std::string(posix::kLinkType)});
  refresh_desktop_database(*applications);
  return {};
}

void remove_program_registration() {
  auto applications = applications_dir();
  if (!applications) return;
  std::error_code ec;
  remove_desktop_file(*applications / std::string(posix::kDesktopFileName), ec);
  // xdg-mime wrote the default handler here (older versions beside the launchers).
  if (auto config = config_home()) drop_link_handler(*config / "mimeapps.list");
  drop_link_handler(*applications / "mimeapps.list");
  refresh_desktop_database(*applications);
}

Result<void> write_startup_entry(const fs::path& program) {
  auto file = autostart_file();
  if (!file) return fail(file.error());
  auto text = posix::autostart_text(program);
  if (!text) return fail(text.error());
  return write_desktop_file(*file, *text);
}

Result<void> remove_startup_entry() {
  auto file = autostart_file();
  if (!file) return fail(file.error());
  std::error_code ec;
  remove_desktop_file(*file, ec);
  if (ec) return fail(fmt::format("{}: {}", path_to_utf8(*file), ec.message()));
  return {};
}

// As xdg-user-dir answers: XDG_DOWNLOAD_DIR from user-dirs.dirs ("$HOME/..." or an absolute
// path), else ~/Downloads.
std::optional<fs::path> downloads_dir() {
  auto home = account_home();
  if (!home) return std::nullopt;
  if (auto config = config_home()) {
    if (auto text = read_file(*config / "user-dirs.dirs")) {
      std::string_view rest = *text;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with('"')) continue;
        std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value == "$HOME") return *home;
        if (value.starts_with("$HOME/")) return *home / std::string(value.substr(6));
        if (value.starts_with('/')) return fs::path(std::string(value));
      }
    }
  }
  return *home / "Downloads";
}

fs::path fallback_data_dir() {
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return fs::path(entry->pw_dir) / ".local" / "share";
  return fs::temp_directory_path();
}

void delete_after_exit(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace lk::platform
