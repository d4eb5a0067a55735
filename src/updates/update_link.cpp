#include "updates/update_link.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "platform/programs.h"

namespace lk {
namespace {

void switch_on(Settings& s, std::string_view addon) {
  (addon == "LK-Stats" ? s.install_lk_stats : s.install_lk_speed) = true;
}

bool updates_wait_for_game(UpdateHost& host) { return !host.state().pending_addon_updates.empty(); }

// The addons in the game folders, as the "newest version" message names them.
std::string installed_addons_text(UpdateHost& host) {
  std::vector<std::string> parts;
  for (const auto& [name, version] : host.installed_addons()) parts.push_back(fmt::format("{} {}", name, version));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Steps from the manifest on; an error ends the action with the failure message.
Result<UpdateOutcome> update_from_manifest(const UpdateRequest& request, UpdateHost& host, const Settings& settings,
                                           const std::optional<std::string>& switched_on) {
  host.set_busy("Checking the update");
  const Downloader from = host.downloader();
  const std::string url = request.manifest.value_or(default_manifest_url(settings.api_base));
  auto manifest = fetch_manifest(from, url, host.state());
  if (!manifest) return fail(manifest.error());
  host.mark_state_changed();

  const UpdatePlan plan = update_plan(*manifest, host.packages_at_hand());
  const bool offer_app = plan.app_update && !request.addons_only;
  if (plan.addons.empty() && !offer_app) {
    if (switched_on) {
      host.show(fmt::format("{} is switched on.{}", *switched_on,
                            updates_wait_for_game(host)
                                ? " WoW is running, so it goes in when you close it; then start WoW again to load it."
                                : " Restart WoW fully (not /reload) to load it."));
    } else {
      std::string have = fmt::format("Larkspur {}", running_version());
      if (auto addons = installed_addons_text(host); !addons.empty()) have += ", " + addons;
      host.show(fmt::format("You already have the newest version: {}.", have));
    }
    return UpdateOutcome::Stay;
  }

  std::vector<std::string> lines;
  if (offer_app) lines.push_back(fmt::format("Larkspur {} (you have {})", manifest->app.version, running_version()));
  for (const auto& a : plan.addons) lines.push_back(fmt::format("{} {}", a.name, a.version));
  const std::string notes = offer_app && !manifest->app.notes.empty() ? "\n\n" + manifest->app.notes : "";
  if (!host.ask(fmt::format("Update to:\n\n{}{}\n\nInstall now?", fmt::join(lines, "\n"), notes)))
    return UpdateOutcome::Stay;

  for (const auto& a : plan.addons) {
    const std::string doing = fmt::format("Downloading {} {}", a.name, a.version);
    host.set_busy(doing);
    const auto report = host.report_progress(doing);
    if (auto fetched = fetch_addon_package(from, a, package_cache_dir(), progress_of(report)); !fetched)
      return fail(fetched.error());
  }
  std::optional<AddonUpdateResults> results;
  if (!plan.addons.empty()) {
    const SyncReport report = host.rescan_and_sync_addons();
    results = addon_update_results(plan.addons, report, host.installed_addons());
  }
  host.refresh_parser_data(*manifest);

  if (results && !offer_app) {
    // "Updated" only for what really went in; a failed or skipped install is the failure.
    std::vector<std::string> problems;
    for (const auto& [addon, failure] : results->failed) problems.push_back(failure);
    for (const auto& addon : results->untouched) problems.push_back(fmt::format("{} went into no WoW folder", addon));
    if (!problems.empty()) return fail(fmt::format("{}", fmt::join(problems, "; ")));
    if (results->installed.empty() && results->waiting.empty()) {
      host.show(fmt::format("You already have the newest version: Larkspur {}, {}.", running_version(),
                            installed_addons_text(host)));
      return UpdateOutcome::Stay;
    }
    host.show(updates_wait_for_game(host)
                  ? "Updated. WoW is running, so the new addon goes in when you close it; then start WoW again to load it."
                  : "Updated. Restart WoW fully (not /reload) to load the new addon.");
  }
  if (!offer_app) return UpdateOutcome::Stay;

  auto package = manifest->app.packages.find(std::string(platform::release_package_name()));
  if (package == manifest->app.packages.end()) return fail("no package for this computer in the manifest");
  const std::string doing = fmt::format("Downloading Larkspur {}", manifest->app.version);
  host.set_busy(doing);
  const auto report = host.report_progress(doing);
  auto program = download_verified(from, package->second.url, package->second.size, package->second.sha256,
                                   progress_of(report));
  if (!program) return fail(program.error());
  host.save_state_now();
  if (auto handed = host.hand_over(*program, manifest->app.version); !handed) return fail(handed.error());
  log_info("handing over to {}", manifest->app.version);
  return UpdateOutcome::HandedOver;
}

}  // namespace

UpdateRequest update_request_from(const std::map<std::string, std::string>& params) {
  UpdateRequest r;
  if (auto it = params.find("manifest"); it != params.end()) r.manifest = it->second;
  if (auto it = params.find("addon"); it != params.end() && (it->second == "LK-Stats" || it->second == "LK-Speed"))
    r.addon = it->second;
  auto addons = params.find("addons");
  r.addons_only = r.addon.has_value() || (addons != params.end() && addons->second == "1");
  return r;
}

UpdateOutcome act_on_update_link(const UpdateRequest& request, UpdateHost& host) {
  Settings settings = host.settings();
  std::optional<std::string> switched_on;
  if (request.addon && !addon_switched_on(settings, *request.addon)) {
    if (!host.ask(fmt::format("{} is switched off in this app's settings.\n\nSwitch it on and install it into your WoW "
                              "folders?",
                              *request.addon)))
      return UpdateOutcome::Stay;
    // The question may have stayed open for minutes: only this one choice is changed, on the
    // settings as they are now.
    auto saved = host.update_settings([&](Settings& s) -> Result<void> {
      switch_on(s, *request.addon);
      return {};
    });
    if (!saved) {
      host.show(saved.error());
      return UpdateOutcome::Stay;
    }
    host.sync_addons();
    switched_on = request.addon;
    settings = host.settings();
  }

  auto outcome = update_from_manifest(request, host, settings, switched_on);
  if (!outcome) {
    log_error("update: {}", outcome.error());
    host.show(fmt::format("The update didn't install: {}", outcome.error()));
  }
  host.set_busy(std::nullopt);
  return outcome.value_or(UpdateOutcome::Stay);
}

}  // namespace lk
