#include "core/home.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

constexpr std::string_view kHomeEntryNames[] = {
    "instance.lock",
    "control.json",     "control.tmp",
    "settings.json",    "settings.tmp",    "settings.json.broken",
    "state.json",       "state.tmp",       "state.json.broken",
    "parser-data.json", "parser-data.tmp", "parser-data.json.broken",
    "secrets.json",     "secrets.tmp",     "secrets.json.broken",
    "app.log",          "app.log.1",
    "outbox",           "addons",          "update",          "pulls",
    "opening",          "crashes",
};

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = platform::env("LK_HOME")) return platform::path_from_utf8(*home);
  if (auto data = platform::local_app_data_dir()) return *data / "Larkspur";
  return ".larkspur";
}

void create_home_dir() {
  const auto home = home_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(home, ec)) return;
  std::filesystem::create_directories(home, ec);
  if (!ec) (void)platform::make_folder_owner_only(home);
}

bool close_home_dir_to_others() {
  const auto home = home_dir();
  std::error_code ec;
  const bool existed = std::filesystem::is_directory(home, ec);
  if (!existed) create_home_dir();
  auto was_open = platform::make_folder_owner_only(home);
  return existed && was_open && *was_open;
}

std::filesystem::path home_file(std::string_view name) { return home_dir() / platform::path_from_utf8(name); }

std::span<const std::string_view> home_entry_names() { return kHomeEntryNames; }

}  // namespace lk
