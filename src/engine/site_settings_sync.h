// Site settings (the account's settings on the website), part 3 of 3: bringing them in. The
// user presses Apply on the website; the engine fetches them, keeps them in the settings
// (core/settings.h holds the value) and confirms the revision it applied. What they mean
// for each character is game/site_settings.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/result.h"
#include "site/api.h"

namespace lk {

struct SiteSettingsFetch {
  SiteClient& client;
  const std::optional<std::string>& key;  // the upload key; nothing when not paired
  AppContext& ctx;                        // the settings are read and saved through it
  State& state;
  std::function<void()> mark_state_changed;
  std::function<void(std::int64_t at)> check_updates_by;  // automatic updates were switched on
  std::int64_t now = 0;
};

// Fetches, applies and confirms. The message for the user, or the error text for the user.
Result<std::string> apply_site_settings(const SiteSettingsFetch& fetch);

// The lines that say what the new settings change for each character they name; empty when
// nothing changes. `previous` is nothing when no site settings were applied before.
std::vector<std::string> site_settings_changes(const std::optional<SiteSettings>& previous,
                                               const SiteSettings& fresh);

// The rule the user lives under with automatic updates on or off.
std::string auto_update_rule(bool on, std::string_view site);

}  // namespace lk
