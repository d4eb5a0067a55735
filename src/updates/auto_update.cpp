#include "updates/auto_update.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/utc_time.h"
#include "core/text.h"
#include "platform/programs.h"

namespace lk {

std::string local_hour_minute(std::int64_t when) {
  return fmt::format("{:%H:%M}", local_tm(when));
}

std::optional<std::string> AutoUpdater::next_text(std::int64_t now, bool setting_on) const {
  if (!setting_on) return std::nullopt;
  return local_hour_minute(std::max(next_check_, now));
}

UpdateOutcome AutoUpdater::step(std::int64_t now, UpdateHost& host) {
  const Settings settings = host.settings();
  if (!settings.auto_updates) {
    pending_app_update_.reset();
    return UpdateOutcome::Stay;
  }
  bool game_running = false;
  if (now >= next_check_) {
    next_check_ = now + kCheckInterval;
    game_running = host.game_running();
  } else if (!pending_app_update_ || host.game_running()) {
    return UpdateOutcome::Stay;
  }

  const std::string checked_at = local_hour_minute(now);
  const Downloader from = host.downloader();
  auto manifest = fetch_manifest(from, default_manifest_url(settings.api_base), host.state());
  if (!manifest) {
    log_info("automatic update check: {}", manifest.error());
    last_text_ = fmt::format("Checked at {}: couldn't reach {}, trying again later.", checked_at, site_host(settings));
    return UpdateOutcome::Stay;
  }
  host.mark_state_changed();
  const UpdatePlan plan = update_plan(*manifest, host.packages_at_hand());

  // What went in, what waits for a running game, and what did not install, each said as it is.
  std::vector<std::string> installed, waiting, problems;
  std::vector<AddonSpec> fetched;
  for (const auto& addon : plan.addons) {
    const auto report = host.report_progress(fmt::format("Downloading {} {}", addon.name, addon.version));
    if (auto got = fetch_addon_package(from, addon, package_cache_dir(), progress_of(report)); got) {
      fetched.push_back(addon);
    } else {
      log_warn("automatic update of {} {}: {}", addon.name, addon.version, got.error());
      problems.push_back(fmt::format("{} {} didn't install ({})", addon.name, addon.version, got.error()));
    }
  }
  if (!fetched.empty()) {
    const SyncReport report = host.rescan_and_sync_addons();
    const AddonUpdateResults results = addon_update_results(fetched, report, host.installed_addons());
    installed = results.installed;
    waiting = results.waiting;
    for (const auto& [addon, failure] : results.failed) {
      log_warn("automatic update of {}: {}", addon, failure);
      problems.push_back(fmt::format("{} didn't install ({})", addon, failure));
    }
    for (const auto& addon : results.untouched) {
      log_warn("automatic update of {}: it went into no WoW folder", addon);
      problems.push_back(fmt::format("{} didn't install (it went into no WoW folder)", addon));
    }
    if (!installed.empty()) log_info("automatic update: {}", fmt::join(installed, ", "));
  }

  const std::string& version = manifest->app.version;
  if (!plan.app_update) {
    pending_app_update_.reset();
  } else if (game_running) {
    if (pending_app_update_ != version) log_info("automatic update: Larkspur {} waits until WoW closes", version);
    pending_app_update_ = version;
  } else {
    const Package& package = manifest->app.packages.at(std::string(platform::release_package_name()));
    const std::string doing = fmt::format("Updating to Larkspur {}", version);
    host.set_busy(doing);
    Result<void> handed = [&]() -> Result<void> {
      const auto report = host.report_progress(doing);
      auto program = download_verified(from, package.url, package.size, package.sha256, progress_of(report));
      if (!program) return fail(program.error());
      host.save_state_now();
      return host.hand_over(*program, version);
    }();
    if (handed) {
      log_info("automatic update: handing over to {}", version);
      return UpdateOutcome::HandedOver;
    }
    host.set_busy(std::nullopt);
    log_warn("automatic update to {}: {}", version, handed.error());
    pending_app_update_.reset();
    problems.push_back(fmt::format("Larkspur {} didn't install ({})", version, handed.error()));
  }

  if (installed.empty() && waiting.empty() && problems.empty() && !pending_app_update_) {
    last_text_ = fmt::format("Checked at {}: everything is up to date.", checked_at);
  } else {
    std::string text = fmt::format("Checked at {}: ", checked_at);
    if (!installed.empty()) text += fmt::format("installed {}. ", fmt::join(installed, ", "));
    if (!problems.empty()) text += fmt::format("{}. ", fmt::join(problems, ", "));
    if (!waiting.empty()) text += fmt::format("{} goes in when WoW closes. ", fmt::join(waiting, ", "));
    if (pending_app_update_) text += fmt::format("Larkspur {} goes in when WoW closes.", *pending_app_update_);
    last_text_ = std::string(trim(text));
  }
  return UpdateOutcome::Stay;
}

}  // namespace lk
