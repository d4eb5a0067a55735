#include "core/home.h"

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
    "crashes",
};

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = platform::env("LK_HOME")) return platform::path_from_utf8(*home);
  if (auto data = platform::local_app_data_dir()) return *data / "Larkspur";
  return ".larkspur";
}

std::filesystem::path home_file(std::string_view name) { return home_dir() / platform::path_from_utf8(name); }

std::span<const std::string_view> home_entry_names() { return kHomeEntryNames; }

}  // namespace lk
