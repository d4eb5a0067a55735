#include "install/uninstall.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "updates/addon_folder.h"
#include "updates/sync.h"
#include "combatlog/archive.h"
#include "core/any_case.h"
#include "core/dialogs.h"
#include "core/home.h"
#include "core/log.h"
#include "core/settings.h"
#include "game/wow.h"
#include "install/registration.h"
#include "platform/desktop.h"
#include "platform/life.h"
#include "platform/paths.h"
#include "site/secrets.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstQuestion =
    "Uninstall Larkspur?\n\nThis removes the app, its start-up entry, your saved upload key, its logs, and the "
    "LK-Stats and LK-Speed addons from every WoW folder.";
constexpr const char* kDataQuestion = "Also delete your saved addon data (LK-Stats/LK-Speed settings and history)?";

constexpr const char* kOurAddons[] = {"LK-Stats", "LK-Speed"};
constexpr const char* kSavedDataNames[] = {"LK-Stats", "LK-Speed", "Larkspur"};

void remove_addons(const Client& client, std::vector<std::string>& removed) {
  const fs::path addons = addons_dir(client.dir);
  const std::string where = platform::path_to_utf8(client.dir);
  std::vector<const char*> names(std::begin(kOurAddons), std::end(kOurAddons));
  names.insert(names.end(), std::begin(kEarlierAddons), std::end(kEarlierAddons));
  for (const char* name : names)
    if (remove_addon(addons, name)) removed.push_back(fmt::format("{} from {}", name, where));
  clear_install_leftovers(addons);  // earlier tries', and what could not be deleted at once
  remove_install_lock(addons);
}

void remove_saved_data(const Client& client, std::vector<std::string>& removed) {
  const std::string where = platform::path_to_utf8(client.dir);
  for (const char* name : kSavedDataNames) {
    std::vector<fs::path> files = saved_variables_files(client.dir, name);
    for (auto& file : per_character_saved_variables(client.dir, name)) files.push_back(std::move(file));
    std::size_t count = 0;
    for (const fs::path& file : files) {
      std::error_code ec;
      if (fs::remove(file, ec)) ++count;
      fs::remove(child_any_case(file.parent_path(), fmt::format("{}.lua.bak", name)), ec);
    }
    if (count > 0) removed.push_back(fmt::format("{} saved-data file(s) of {} in {}", count, name, where));
  }
  remove_folder(child_any_case(logs_dir(client.dir), kArchiveFolder));
}

// The names in the home folder that Larkspur did not make, sorted.
std::vector<std::string> others_in_home(const fs::path& home) {
  const auto ours = home_entry_names();
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::path_to_utf8(it->path().filename());
    if (std::ranges::find(ours, name) == ours.end()) others.push_back(std::move(name));
  }
  std::ranges::sort(others);
  return others;
}

// Larkspur's own files and folders, then the folder itself unless something else lives in it.
void remove_home(const fs::path& home) {
  std::error_code ec;
  for (std::string_view name : home_entry_names()) fs::remove_all(home / platform::path_from_utf8(name), ec);
  fs::remove(home, ec);
}

std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  if (names.size() <= kShown) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{} and {} more", fmt::join(names.begin(), names.begin() + kShown, ", "), names.size() - kShown);
}

}  // namespace

void uninstall_from_client(const Client& client, bool delete_data, std::vector<std::string>& removed) {
  remove_addons(client, removed);
  if (delete_data) remove_saved_data(client, removed);
}

std::string removed_message(const std::vector<std::string>& removed, bool data_deleted) {
  std::string text = "Larkspur has been removed.";
  if (!removed.empty()) text += fmt::format("\n\nRemoved: {}.", fmt::join(removed, "; "));
  if (!data_deleted) text += "\n\nYour saved addon data was kept in your WoW folders.";
  return text;
}

UninstallOutcome uninstall(bool quiet, AppContext* ctx, const RunningCopyCalls& running) {
  bool delete_data = false;
  if (!quiet) {
    if (!ask_yes_no_default_no(kFirstQuestion)) return UninstallOutcome::Declined;
    delete_data = ask_yes_no_default_no(kDataQuestion);
  }
  if (ctx != nullptr) {
    // The engine runs on meanwhile: it must not put the addons back or resume uploads.
    ctx->settings.with([](Settings& s) {
      s.install_lk_stats = s.install_lk_speed = false;
      s.paused = true;
      s.auto_updates = false;
    });
  } else {
    running.ask_to_quit();
  }

  const Settings settings = load_settings();
  std::vector<std::string> removed;
  for (const Client& client : find_clients(settings)) uninstall_from_client(client, delete_data, removed);
  delete_secret(kUploadKeySecret);
  delete_secret(kPrivateKeySecret);
  remove_registration();

  // The home folder is Larkspur's own unless LK_HOME names one that holds other files too.
  const fs::path home = home_dir();
  const std::vector<std::string> others = others_in_home(home);
  if (!others.empty())
    removed.push_back(fmt::format("Larkspur's files from {} (the other files there were kept)", platform::path_to_utf8(home)));

  if (!quiet) message_box(removed_message(removed, delete_data));
  // Last, after the message has been read: a running engine may still have written its state or
  // a log line meanwhile, and nothing of Larkspur's may stay behind. Windows keeps the name of
  // an open file until its last handle closes, so the lock this copy holds goes first.
  if (ctx != nullptr && ctx->release_instance_lock) ctx->release_instance_lock();
  remove_home(home);
  // Written after the removal, so the line stays in the kept folder to say what happened.
  if (!others.empty())
    log_info("removed Larkspur's files from {} and kept the folder: it also holds {}", platform::path_to_utf8(home),
             some_names(others));
  std::error_code ec;
  if (fs::exists(install_dir(), ec)) platform::delete_after_exit(install_dir());
  fs::remove(install_dir().parent_path(), ec);  // "Programs", when nothing else lives there
  return UninstallOutcome::Removed;
}

std::thread start_uninstall(AppContext& ctx) {
  return std::thread([&ctx] {
    platform::name_this_thread("uninstall");
    if (uninstall(false, &ctx, {}) == UninstallOutcome::Removed) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });
}

}  // namespace lk
