/*
 * Fetches the talent plans from the website and writes them into the game clients that can take
 * them, returning a text for the user either way; the raw reply is stored in the state before any
 * writing is tried.
 */
#include "engine/talent_fetch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace lk {

std::vector<PlansTarget> plans_targets(const std::vector<Client>& clients) {
  std::vector<PlansTarget> out;
  for (const Client& c : clients)
    if (!c.ignored && c.flavor != Flavor::ClassicEra) out.push_back({c.folder, addons_dir(c.dir)});
  return out;
}

Result<std::string> fetch_talent_plans(const TalentFetch& fetch) {
  const std::string& site = fetch.client.site();
  if (!fetch.key)
    return fail(fmt::format(
        "This PC isn't paired yet. Pair it from {}/me/app first, then press Send plans to the game again.", site));

  auto body = get_talent_plans(fetch.client, *fetch.key);
  if (!body) {
    if (body.error().as<ApiError::KeyRefused>())
      return fail(fmt::format("The site didn't accept this PC's upload key. Pair again from {}/me/app.", site));
    return fail(fmt::format("Couldn't fetch your talent plans from {} ({}). Try again in a minute.", site,
                            body.error().display()));
  }
  // The reply is parsed before it is stored, so an unreadable reply leaves the saved plans as they
  // were.
  auto plans = parse_talent_plans(*body);
  if (!plans) return fail(plans.error());

  fetch.state.talent_plans = std::move(*body);
  fetch.state.talents_fetched_at = fetch.now;
  fetch.mark_state_changed();

  // A failed write reads as an empty report and so ends in the not-installed message below.
  const auto report = write_plans_lua(fetch.state.talent_plans, fetch.now, site, fetch.targets())
                          .value_or(PlansWriteReport{});
  // The revision counts as seen and is confirmed only once at least one client took the plans;
  // errors from other clients are then not reported.
  if (!report.done.empty()) {
    fetch.state.talents_rev_seen = plans->rev;
    if (auto confirmed = confirm_talent_plans(fetch.client, *fetch.key, plans->rev); !confirmed)
      log_warn("could not confirm talent plans rev {}: {}", plans->rev, confirmed.error().display());
    return fmt::format("{}\n\nIn game: type /reload (or log in), then open your talents.", plans_summary(*plans, site));
  }
  if (!report.errors.empty())
    return fail(fmt::format("Couldn't write the plans into the game: {}", fmt::join(report.errors, "; ")));
  return fail(
      "LK-Stats isn't installed in a WoW: Forever folder on this PC yet, so there is nowhere to put the plans. The app "
      "installs it when it finds the game; the plans go in then.");
}

}  // namespace lk
