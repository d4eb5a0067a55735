#include "updates/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "updates/addon_folder.h"
#include "updates/zip_unpack.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/programs.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Process id and milliseconds, so two runs never share a staging folder.
std::string run_suffix() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("{}-{}", platform::current_process_id(), ms.count());
}

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool folder_here(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path child(const fs::path& folder, std::string_view name) { return folder / platform::path_from_utf8(name); }

// Swaps the unpacked folder in; `staging` is removed by the caller.
Result<void> swap_in(const fs::path& addons, const fs::path& staging, const std::string& name, const std::string& suffix) {
  const fs::path fresh = child(staging, name);
  platform::reset_inherited_permissions(fresh);
  if (auto ok = check_addon_folder(fresh, name); !ok) return ok;

  const fs::path target = child(addons, name);
  const fs::path old = child(addons, fmt::format(".lk-old-{}-{}", name, suffix));
  std::error_code ec;
  const bool moved = exists_here(target);
  if (moved) {
    if (auto aside = platform::rename_path(target, old); !aside)
      return fail(fmt::format("cannot move the old {} aside: {}", name, aside.error()));
  }
  auto put_back = [&] {
    remove_folder(target);
    std::error_code ignored;
    if (moved) fs::rename(old, target, ignored);
  };
  fs::rename(fresh, target, ec);
  if (ec) {
    const std::string why = ec.message();
    put_back();
    return fail(fmt::format("cannot put {} in place: {}", name, why));
  }
  platform::reset_inherited_permissions(target);
  if (auto ok = check_addon_folder(target, name); !ok) {
    put_back();
    return ok;
  }
  remove_folder(old);
  return {};
}

void migrate_saved_data(const Client& client, const AddonPackage& package, SyncReport& report) {
  const std::string& name = package.spec.name;
  for (const auto& rule : package.spec.migrate) {
    const auto files = rule.per_character ? per_character_saved_variables(client.dir, rule.from)
                                          : saved_variables_files(client.dir, rule.from);
    for (const auto& from : files) {
      const fs::path folder = from.parent_path();
      const fs::path to = child(folder, name + ".lua");
      if (exists_here(to)) continue;
      std::error_code ec;
      if (!fs::copy_file(from, to, fs::copy_options::none, ec)) continue;
      const fs::path old_backup = child(folder, rule.from + ".lua.bak");
      const fs::path new_backup = child(folder, name + ".lua.bak");
      if (exists_here(old_backup) && !exists_here(new_backup)) fs::copy_file(old_backup, new_backup, fs::copy_options::none, ec);
      report.migrated.push_back(platform::path_to_utf8(to));
    }
  }
}

bool for_flavor(const AddonSpec& spec, Flavor flavor) {
  return std::find(spec.flavors.begin(), spec.flavors.end(), flavor_name(flavor)) != spec.flavors.end();
}

}  // namespace

void clear_install_leftovers(const fs::path& addons) {
  std::error_code ec;
  for (fs::directory_iterator it(addons, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = platform::path_to_utf8(it->path().filename());
    if ((entry.starts_with(".lk-staging-") || entry.starts_with(".lk-old-")) && folder_here(it->path()))
      remove_folder(it->path());
  }
}

std::string client_label(const Client& client) {
  return fmt::format("{} ({})", client.folder, platform::path_to_utf8(client.root));
}

Result<void> install_package(const fs::path& addons, const AddonPackage& package) {
  const std::string& name = package.spec.name;
  std::error_code ec;
  fs::create_directories(addons, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(addons), ec.message()));

  const std::string suffix = run_suffix();
  const fs::path staging = child(addons, fmt::format(".lk-staging-{}-{}", name, suffix));
  Result<void> result = unpack_package(package.zip, name, staging);
  if (result) result = swap_in(addons, staging, name, suffix);
  remove_folder(staging);
  return result;
}

SyncReport sync_addons(const std::vector<Client>& clients, const RunningWow& running_wow, const Settings& settings,
                       State& state, const std::vector<AddonPackage>& packages) {
  SyncReport report;
  for (const auto& client : clients) {
    if (client.ignored) continue;
    const bool running = client_running(running_wow, client.dir);
    const fs::path addons = addons_dir(client.dir);
    const std::string label = client_label(client);
    std::vector<std::string> waiting_names;

    if (!running) {
      clear_install_leftovers(addons);
      for (const char* earlier : kEarlierAddons) {
        const fs::path folder = child(addons, earlier);
        if (folder_here(folder) && remove_folder(folder)) report.removed.push_back(fmt::format("{} from {}", earlier, label));
      }
    }

    for (const auto& package : packages) {
      const AddonSpec& spec = package.spec;
      if (!for_flavor(spec, client.flavor)) continue;
      const auto installed = installed_addon_version(client.dir, spec.name);
      if (!addon_switched_on(settings, spec.name)) {
        // Even while the game runs: the user asked for the addon to go.
        if (installed && remove_folder(child(addons, spec.name)))
          report.removed.push_back(fmt::format("{} from {} (you turned it off)", spec.name, label));
        continue;
      }
      const bool needed = !installed || *installed == "unknown" || version_newer(spec.version, *installed);
      const bool replaces_present = std::any_of(spec.replaces.begin(), spec.replaces.end(),
                                                [&](const std::string& old) { return folder_here(child(addons, old)); });
      if (!needed && !replaces_present) continue;
      if (running) {
        waiting_names.push_back(spec.name);
        report.waiting.push_back(fmt::format("{} {} for {}", spec.name, spec.version, label));
        continue;
      }
      migrate_saved_data(client, package, report);
      for (const auto& old : spec.replaces) {
        const fs::path folder = child(addons, old);
        if (folder_here(folder) && remove_folder(folder)) report.removed.push_back(fmt::format("{} from {}", old, label));
      }
      if (!needed) continue;
      if (auto ok = install_package(addons, package)) {
        log_info("installed {} {} into {}", spec.name, spec.version, label);
        report.installed.push_back(fmt::format("{} {} in {}", spec.name, spec.version, label));
      } else {
        log_error("could not install {} into {}: {}", spec.name, label, ok.error());
        report.failed.push_back(fmt::format("{} in {}: {}", spec.name, label, ok.error()));
      }
    }

    const std::string dir = platform::path_to_utf8(client.dir);
    if (waiting_names.empty()) state.pending_addon_updates.erase(dir);
    else state.pending_addon_updates[dir] = std::move(waiting_names);
  }
  return report;
}

bool waiting_updates_ready(const State& state, const std::vector<Client>& clients, const RunningWow& running) {
  for (const auto& [dir, names] : state.pending_addon_updates) {
    auto client = std::find_if(clients.begin(), clients.end(),
                               [&](const Client& c) { return platform::path_to_utf8(c.dir) == dir; });
    if (client != clients.end() && !client_running(running, client->dir)) return true;
  }
  return false;
}

SyncReport run_addon_sync(const std::vector<Client>& clients, const RunningWow& running, const Settings& settings,
                          State& state) {
  SyncReport report = sync_addons(clients, running, settings, state, available_packages());
  if (!report.installed.empty() || !report.removed.empty() || !report.migrated.empty())
    log_info("addons: installed {} removed {} migrated {}", report.installed.size(), report.removed.size(),
             report.migrated.size());
  return report;
}

}  // namespace lk
