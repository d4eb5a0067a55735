#include "updates/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "updates/addon_folder.h"
#include "core/any_case.h"
#include "core/log.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

bool folder_here(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void migrate_saved_data(const Client& client, const AddonPackage& package, SyncReport& report) {
  const std::string& name = package.spec.name;
  for (const auto& rule : package.spec.migrate) {
    const auto files = rule.per_character ? per_character_saved_variables(client.dir, rule.from)
                                          : saved_variables_files(client.dir, rule.from);
    for (const auto& from : files) {
      const fs::path folder = from.parent_path();
      const fs::path to = child_any_case(folder, name + ".lua");
      if (exists_here(to)) continue;
      std::error_code ec;
      if (!fs::copy_file(from, to, fs::copy_options::none, ec)) continue;
      const fs::path old_backup = child_any_case(folder, rule.from + ".lua.bak");
      const fs::path new_backup = child_any_case(folder, name + ".lua.bak");
      if (exists_here(old_backup) && !exists_here(new_backup)) fs::copy_file(old_backup, new_backup, fs::copy_options::none, ec);
      report.migrated.push_back(platform::path_to_utf8(to));
    }
  }
}

bool for_flavor(const AddonSpec& spec, Flavor flavor) {
  return std::find(spec.flavors.begin(), spec.flavors.end(), flavor_name(flavor)) != spec.flavors.end();
}

}  // namespace

std::string client_label(const Client& client) {
  return fmt::format("{} ({})", client.folder, platform::path_to_utf8(client.root));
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
      for (const char* earlier : kEarlierAddons)
        if (remove_addon(addons, earlier)) report.removed.push_back(fmt::format("{} from {}", earlier, label));
    }

    for (const auto& package : packages) {
      const AddonSpec& spec = package.spec;
      if (!for_flavor(spec, client.flavor)) continue;
      const auto installed = installed_addon_version(client.dir, spec.name);
      if (!addon_switched_on(settings, spec.name)) {
        // Even while the game runs: the user asked for the addon to go.
        if (installed && remove_addon(addons, spec.name))
          report.removed.push_back(fmt::format("{} from {} (you turned it off)", spec.name, label));
        continue;
      }
      const bool needed = !installed || *installed == "unknown" || version_newer(spec.version, *installed);
      const bool replaces_present = std::any_of(spec.replaces.begin(), spec.replaces.end(),
                                                [&](const std::string& old) { return folder_here(child_any_case(addons, old)); });
      if (!needed && !replaces_present) continue;
      if (running) {
        waiting_names.push_back(spec.name);
        report.waiting.push_back(fmt::format("{} {} for {}", spec.name, spec.version, label));
        continue;
      }
      migrate_saved_data(client, package, report);
      for (const auto& old : spec.replaces)
        if (remove_addon(addons, old)) report.removed.push_back(fmt::format("{} from {}", old, label));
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

AddonUpdateResults addon_update_results(const std::vector<AddonSpec>& addons, const SyncReport& report,
                                        const std::vector<std::pair<std::string, std::string>>& in_game) {
  AddonUpdateResults out;
  auto any_starts = [](const std::vector<std::string>& entries, const std::string& start) {
    return std::ranges::any_of(entries, [&](const std::string& e) { return e.starts_with(start); });
  };
  for (const AddonSpec& addon : addons) {
    const std::string name_version = fmt::format("{} {}", addon.name, addon.version);
    const bool installed = any_starts(report.installed, name_version + " in ");
    const bool waiting = any_starts(report.waiting, name_version + " for ");
    const std::size_t failed_before = out.failed.size();
    for (const auto& entry : report.failed)
      if (entry.starts_with(addon.name + " in ")) out.failed.emplace_back(name_version, entry);
    if (installed) out.installed.push_back(name_version);
    if (waiting) out.waiting.push_back(name_version);
    const bool current = std::ranges::find(in_game, std::pair(addon.name, addon.version)) != in_game.end();
    if (!installed && !waiting && !current && out.failed.size() == failed_before) out.untouched.push_back(name_version);
  }
  return out;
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
