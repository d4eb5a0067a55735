/*
 * Brings the account's website settings onto this PC: apply_site_settings fetches them with the
 * upload key, compares them with the settings applied before, saves the new value and
 * automatic-update choice through the context, and confirms the revision to the website.
 * site_settings_changes turns that comparison into one line per character for the user's message.
 */
#include "engine/site_settings_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "game/site_settings.h"

namespace lk {
namespace {

constexpr std::int64_t kAutoUpdateSoon = 120;

// The notice kept in the settings along with the new choice, unlike auto_update_rule, whose text
// goes into the reply message.
std::string auto_update_notice(bool on, std::string_view site) {
  if (on)
    return fmt::format(
        "Automatic updates were switched ON by your account's settings on {0}. The app now installs new versions of "
        "itself and the addons without asking (addons wait until WoW is closed). If you didn't choose this, switch it "
        "off in Settings or on {0}/me/app.",
        site);
  return fmt::format(
      "Automatic updates were switched off by your account's settings on {0}. New versions now wait until you press "
      "Update on {0}/downloads.",
      site);
}

}  // namespace

std::string auto_update_rule(bool on, std::string_view site) {
  if (on)
    return fmt::format(
        "Automatic updates are on: the app checks {} when it starts and every 6 hours, and installs new versions "
        "without asking (addons wait until WoW is closed).",
        site);
  return fmt::format("Automatic updates are off: new versions install when you press Update on {}/downloads.", site);
}

std::vector<std::string> site_settings_changes(const std::optional<SiteSettings>& previous,
                                               const SiteSettings& fresh) {
  Settings before;  // nothing shared without earlier site settings
  before.share = {};
  before.site = previous;
  std::vector<std::string> lines;
  // Only characters the fresh settings name are compared; a character dropped from them yields no
  // line.
  for (const NamedChoice& named : fresh.characters) {
    const ShareChoices old = share_for(before, named.name);
    std::vector<std::string> phrases;
    // Gold, bags and bank change only when the new entry sets them; an unset choice keeps the old
    // one and produces no phrase.
    const std::pair<std::optional<bool>, bool> shares[] = {
        {named.gold, old.gold}, {named.bags, old.bags}, {named.bank, old.bank}};
    const char* words[] = {"gold", "bags", "bank"};
    for (int i = 0; i < 3; ++i) {
      const auto& [now, was] = shares[i];
      if (!now || *now == was) continue;
      // If the old gold share was off and the new one is true, the line for that character reads
      // "Name: shows gold to the guild."
      phrases.push_back(*now ? fmt::format("shows {} to the guild", words[i]) : fmt::format("stops showing {}", words[i]));
    }
    // Private and levelling fall back to the fresh defaults when unset, so a change of default
    // alone can produce a phrase.
    const bool is_private = named.is_private.value_or(fresh.defaults.is_private);
    if (is_private != old.is_private)
      phrases.emplace_back(is_private ? "sends your private inventory (locked, only you can read it)"
                                      : "stops sending your private inventory");
    const bool levelling = named.levelling.value_or(fresh.defaults.levelling);
    if (levelling != old.levelling)
      phrases.emplace_back(levelling ? "joins the levelling leaderboard" : "leaves the levelling leaderboard");
    if (!phrases.empty()) lines.push_back(fmt::format("{}: {}.", named.name, fmt::join(phrases, ", ")));
  }
  return lines;
}

Result<std::string> apply_site_settings(const SiteSettingsFetch& fetch) {
  const std::string& site = fetch.client.site();
  if (!fetch.key)
    return fail(fmt::format("This PC isn't paired yet. Pair it from {}/me/app first, then press Apply again.", site));

  auto fresh = get_site_settings(fetch.client, *fetch.key);
  if (!fresh) {
    // A refused key gets its own message, since only pairing again helps; any other failure is
    // worth a retry.
    if (fresh.error().as<ApiError::KeyRefused>())
      return fail(fmt::format("The site didn't accept this PC's upload key. Pair again from {}/me/app.", site));
    return fail(fmt::format("Couldn't fetch your settings from {} ({}). Try Apply again in a minute.", site,
                            fresh.error().display()));
  }

  const Settings current = fetch.ctx.settings.get();
  // Compared against the settings as they stood before this apply, so the lines describe only what
  // this revision changes.
  const auto lines = site_settings_changes(current.site, *fresh);
  std::string message =
      lines.empty()
          ? fmt::format("Your settings from {} are in place. Nothing needed changing on this PC.", site)
          : fmt::format("Settings from {} applied.\n\n{}\n\nThe app sends your characters again to match.", site,
                        fmt::join(lines, "\n"));

  const bool site_changed = current.site != *fresh;
  if (site_changed) {
    // Forgets the recorded saved-file times, in line with the message's note that characters are
    // sent again.
    fetch.state.sv_mtimes.clear();
    fetch.mark_state_changed();
    log_info("site settings rev {} applied", fresh->rev);
  }

  const std::optional<bool> auto_update = fresh->app_auto_update;
  // Counts only when the website states a choice and it differs from this PC's; if no character
  // line came out, the message is rebuilt to lead with "applied" instead of "nothing needed
  // changing".
  const bool auto_changed = auto_update && *auto_update != current.auto_updates;
  if (auto_changed) {
    const bool on = *auto_update;
    log_info("automatic updates {} (from {})", on ? "on" : "off", site);
    const std::string rule = auto_update_rule(on, site);
    message = lines.empty() ? fmt::format("Settings from {} applied.\n\n{}", site, rule)
                            : fmt::format("{}\n\n{}", message, rule);
    // With updates just switched on, a check is requested 120 seconds on, so now 1000 gives 1120;
    // nothing is scheduled without the callback.
    if (on && fetch.check_updates_by) fetch.check_updates_by(fetch.now + kAutoUpdateSoon);
  }

  // The settings are written once, and only when something changed; a failed write returns before
  // the revision is confirmed.
  if (site_changed || auto_changed) {
    auto saved = update_settings(fetch.ctx, [&](Settings& s) -> Result<void> {
      s.site = *fresh;
      if (auto_changed) {
        s.auto_updates = *auto_update;
        s.auto_update_notice = auto_update_notice(*auto_update, site);
      }
      return {};
    });
    if (!saved) return fail(saved.error());
  }

  // Confirmation runs even when nothing changed; its failure is only logged and the user still
  // gets the message.
  if (auto confirmed = confirm_site_settings(fetch.client, *fetch.key, fresh->rev); !confirmed)
    log_warn("could not confirm settings rev {}: {}", fresh->rev, confirmed.error().display());
  return message;
}

}  // namespace lk
