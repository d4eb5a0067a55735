// The user's choices, kept in settings.json in the home folder and written back whole after
// every change. The shared copy in AppContext is the truth while the program runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

struct AppContext;

struct Share {
  bool gold = false;
  bool bags = false;
  bool bank = false;
  bool operator==(const Share&) const = default;
};

// Choices for characters the account's settings do not name.
struct CharChoice {
  Share share;
  bool is_private = false;  // JSON "private": send the sealed private inventory
  bool levelling = false;
  bool operator==(const CharChoice&) const = default;
};

// Per-character choices; a member the website leaves out falls back to the defaults.
struct NamedChoice {
  std::string name;
  std::optional<bool> gold, bags, bank;  // JSON "share": {gold, bags, bank}, each optional
  std::optional<bool> is_private;
  std::optional<bool> levelling;
  bool operator==(const NamedChoice&) const = default;
};

// Site settings (the account's settings on the website), part 1 of 3: the value as last
// fetched, kept in settings.json. game/site_settings.h says what it means for each
// character; engine/site_settings_sync.h fetches, applies and confirms it.
struct SiteSettings {
  std::int64_t rev = 0;
  std::optional<std::string> updated_at;
  CharChoice defaults;
  std::vector<NamedChoice> characters;
  std::optional<bool> app_auto_update;  // JSON "app": {"auto_update": bool or null}
  bool operator==(const SiteSettings&) const = default;
};

Result<SiteSettings> site_settings_from_json(const Json& j);
OrderedJson site_settings_to_json(const SiteSettings& s);

enum class LogArchive { Compress, Delete, Keep };

struct Settings {
  std::string api_base;  // defaults to "https://" + the build's website host
  std::vector<std::string> wow_roots;
  std::map<std::string, std::string> client_overrides;
  std::uint32_t log_retention_days = 14;
  LogArchive log_archive = LogArchive::Compress;
  bool paused = false;
  bool autostart = true;
  Share share;
  bool upload_combat_logs = true;
  bool auto_updates = false;
  std::optional<std::string> auto_update_notice;
  bool install_lk_stats = true;
  bool install_lk_speed = true;
  bool setup_done = false;
  bool low_priority = true;
  std::optional<SiteSettings> site;
  // The WoW accounts (WTF/Account folders) the player has seen, by game folder (the client
  // dir as text): true uploads the account's saved data, false leaves it out. An account not
  // named here is used, and the page names it once as new.
  std::map<std::string, std::map<std::string, bool>> wow_accounts;

  Settings();
  bool operator==(const Settings&) const = default;
};

std::string_view log_archive_name(LogArchive mode);

OrderedJson settings_to_json(const Settings& s);
Result<Settings> settings_from_json(const Json& j);

// The website's host name: the host part of `api_base` ("{site}" in user-facing texts).
std::string site_host(const Settings& s);
std::string site_host(std::string_view api_base);

// Never fails: missing or unreadable gives the defaults silently; a damaged file is kept
// aside as settings.json.broken with a WARN line.
Settings load_settings();

// The one way to change the settings: read-change-save under the context's settings-writer
// lock, so concurrent changes (two patches, a patch and the tray's pause switch, the engine,
// an update link) never lose each other. The whole record is written, then swapped into the
// context, and SettingsSaved is sent. `change` may refuse with an error text, and then nothing
// is saved; on a failed write the running settings stay as they were.
Result<void> update_settings(AppContext& ctx, const std::function<Result<void>(Settings&)>& change);

// Tells the website the new automatic-updates choice. Returns false when this PC holds no
// upload key (nothing was sent), true when the website took it, or the call's error text.
using AutoUpdateRemote = std::function<Result<bool>(bool on)>;

// Applies the page's settings patch (the body of POST /api/settings) and saves.
Result<void> apply_settings_patch(AppContext& ctx, const Json& patch, const AutoUpdateRemote& tell_site);

}  // namespace lk
