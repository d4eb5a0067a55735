#include "core/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "build_config.h"
#include "core/app_context.h"
#include "core/home.h"
#include "core/json_fields.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

OrderedJson share_to_json(const Share& s) { return OrderedJson{{"gold", s.gold}, {"bags", s.bags}, {"bank", s.bank}}; }

Result<void> read_share(const Json& j, std::string where, Share& out) {
  auto share = read_record<Share>(j, std::move(where), [&](FieldReader& r, Share& s) {
    s = out;
    r.boolean("gold", s.gold);
    r.boolean("bags", s.bags);
    r.boolean("bank", s.bank);
  });
  if (!share) return fail(share.error());
  out = *share;
  return {};
}

Result<CharChoice> read_char_choice(const Json& j, const std::string& where) {
  return read_record<CharChoice>(j, where, [&](FieldReader& r, CharChoice& c) {
    r.member("share", [&](const Json& v) { return read_share(v, r.name("share"), c.share); });
    r.boolean("private", c.is_private);
    r.boolean("levelling", c.levelling);
  });
}

Result<NamedChoice> read_named_choice(const Json& j, const std::string& where) {
  if (!j.is_object() || !j.contains("name")) return fail(where + " must be an object with a name");
  return read_record<NamedChoice>(j, where, [&](FieldReader& r, NamedChoice& c) {
    r.text("name", c.name);
    r.member("share", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      return without_value(read_record<NamedChoice>(v, r.name("share"), [&](FieldReader& sr, NamedChoice&) {
        sr.boolean_or_null("gold", c.gold);
        sr.boolean_or_null("bags", c.bags);
        sr.boolean_or_null("bank", c.bank);
      }));
    });
    r.boolean_or_null("private", c.is_private);
    r.boolean_or_null("levelling", c.levelling);
  });
}

OrderedJson optional_bool(const std::optional<bool>& b) { return b ? OrderedJson(*b) : OrderedJson(nullptr); }

constexpr std::string_view kArchiveNames[] = {"compress", "delete", "keep"};

std::optional<LogArchive> log_archive_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kArchiveNames); ++i)
    if (kArchiveNames[i] == name) return static_cast<LogArchive>(i);
  return std::nullopt;
}

// {"<game folder>": {"<account>": true or false}}, added to `out` (a later name wins).
Result<void> read_wow_accounts(const Json& v, std::map<std::string, std::map<std::string, bool>>& out) {
  constexpr const char* kShape = "wow_accounts must name game folders, each with its accounts set to true or false";
  if (!v.is_object()) return fail(kShape);
  std::map<std::string, std::map<std::string, bool>> read;
  for (const auto& [dir, accounts] : v.items()) {
    if (!accounts.is_object()) return fail(kShape);
    auto& listed = read[dir];
    for (const auto& [account, used] : accounts.items()) {
      if (!used.is_boolean()) return fail(kShape);
      listed[account] = used.get<bool>();
    }
  }
  for (auto& [dir, accounts] : read) {
    auto& listed = out[dir];
    for (auto& [account, used] : accounts) listed[account] = used;
  }
  return {};
}

}  // namespace

Result<SiteSettings> site_settings_from_json(const Json& j) {
  if (!j.is_object() || !j.contains("rev")) return fail("the settings need a rev");
  return read_record<SiteSettings>(j, "", [&](FieldReader& r, SiteSettings& s) {
    r.i64("rev", s.rev);
    r.text_or_null("updated_at", s.updated_at);
    r.member("defaults", [&](const Json& v) -> Result<void> {
      auto c = read_char_choice(v, "defaults");
      if (!c) return fail(c.error());
      s.defaults = *c;
      return {};
    });
    r.member("characters", [&](const Json& v) -> Result<void> {
      if (!v.is_array()) return fail("characters must be a list");
      for (size_t i = 0; i < v.size(); ++i) {
        auto c = read_named_choice(v[i], fmt::format("characters[{}]", i));
        if (!c) return fail(c.error());
        s.characters.push_back(std::move(*c));
      }
      return {};
    });
    r.member("app", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      return without_value(read_record<SiteSettings>(
          v, "app", [&](FieldReader& ar, SiteSettings&) { ar.boolean_or_null("auto_update", s.app_auto_update); }));
    });
  });
}

OrderedJson site_settings_to_json(const SiteSettings& s) {
  OrderedJson characters = OrderedJson::array();
  for (const auto& c : s.characters) {
    OrderedJson named{{"name", c.name}};
    if (c.gold || c.bags || c.bank) {
      OrderedJson share = OrderedJson::object();
      if (c.gold) share["gold"] = *c.gold;
      if (c.bags) share["bags"] = *c.bags;
      if (c.bank) share["bank"] = *c.bank;
      named["share"] = std::move(share);
    }
    if (c.is_private) named["private"] = *c.is_private;
    if (c.levelling) named["levelling"] = *c.levelling;
    characters.push_back(std::move(named));
  }
  return OrderedJson{
      {"rev", s.rev},
      {"updated_at", s.updated_at ? OrderedJson(*s.updated_at) : OrderedJson(nullptr)},
      {"defaults",
       {{"share", share_to_json(s.defaults.share)}, {"private", s.defaults.is_private}, {"levelling", s.defaults.levelling}}},
      {"characters", std::move(characters)},
      {"app", {{"auto_update", optional_bool(s.app_auto_update)}}},
  };
}

Settings::Settings() : api_base(std::string("https://") + build::kSite) {}

std::string_view log_archive_name(LogArchive mode) { return kArchiveNames[static_cast<size_t>(mode)]; }

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson j;
  j["api_base"] = s.api_base;
  j["wow_roots"] = s.wow_roots;
  j["client_overrides"] = OrderedJson::object();
  for (const auto& [k, v] : s.client_overrides) j["client_overrides"][k] = v;
  j["log_retention_days"] = s.log_retention_days;
  j["log_archive"] = log_archive_name(s.log_archive);
  j["paused"] = s.paused;
  j["autostart"] = s.autostart;
  j["share"] = share_to_json(s.share);
  j["upload_combat_logs"] = s.upload_combat_logs;
  j["auto_updates"] = s.auto_updates;
  if (s.auto_update_notice) j["auto_update_notice"] = *s.auto_update_notice;
  j["install_lk_stats"] = s.install_lk_stats;
  j["install_lk_speed"] = s.install_lk_speed;
  j["setup_done"] = s.setup_done;
  j["low_priority"] = s.low_priority;
  j["site"] = s.site ? site_settings_to_json(*s.site) : OrderedJson(nullptr);
  j["wow_accounts"] = OrderedJson::object();
  for (const auto& [dir, accounts] : s.wow_accounts) {
    OrderedJson& listed = j["wow_accounts"][dir] = OrderedJson::object();
    for (const auto& [account, used] : accounts) listed[account] = used;
  }
  return j;
}

Result<Settings> settings_from_json(const Json& j) {
  return read_record<Settings>(j, "", [&](FieldReader& r, Settings& s) {
    r.text("api_base", s.api_base);
    r.text_list("wow_roots", s.wow_roots);
    r.text_map("client_overrides", s.client_overrides);
    r.u32("log_retention_days", s.log_retention_days);
    r.member("log_archive", [&](const Json& v) -> Result<void> {
      auto mode = v.is_string() ? log_archive_from_name(v.get<std::string>()) : std::nullopt;
      if (!mode) return fail("log_archive must be compress, delete or keep");
      s.log_archive = *mode;
      return {};
    });
    r.boolean("paused", s.paused);
    r.boolean("autostart", s.autostart);
    r.member("share", [&](const Json& v) { return read_share(v, "share", s.share); });
    r.boolean("upload_combat_logs", s.upload_combat_logs);
    r.boolean("auto_updates", s.auto_updates);
    r.text_or_null("auto_update_notice", s.auto_update_notice);
    r.boolean("install_lk_stats", s.install_lk_stats);
    r.boolean("install_lk_speed", s.install_lk_speed);
    r.boolean("setup_done", s.setup_done);
    r.boolean("low_priority", s.low_priority);
    r.member("site", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      auto site = site_settings_from_json(v);
      if (!site) return fail("site: " + site.error());
      s.site = std::move(*site);
      return {};
    });
    r.member("wow_accounts", [&](const Json& v) { return read_wow_accounts(v, s.wow_accounts); });
  });
}

std::string site_host(const Settings& s) { return site_host(s.api_base); }

std::string site_host(std::string_view api_base) {
  std::string_view rest = api_base;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    if (auto close = rest.find(']'); close != std::string_view::npos) return std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

Settings load_settings() {
  return load_json_file<Settings>(home_file("settings.json"), Settings{}, settings_from_json);
}

Result<void> update_settings(AppContext& ctx, const std::function<Result<void>(Settings&)>& change) {
  std::lock_guard serial(ctx.settings_writer);
  Settings copy = ctx.settings.get();
  if (auto r = change(copy); !r) return r;
  if (auto r = save_text_file(*ctx.disk, home_file("settings.json"), dump_pretty(settings_to_json(copy))); !r) return r;
  ctx.settings.set(std::move(copy));
  ctx.send(command::SettingsSaved{});
  return {};
}

namespace {

// The parts of a patch that can refuse it, checked before anything is told or saved.
Result<void> check_patch(const Json& patch) {
  if (!patch.is_object()) return {};
  if (auto it = patch.find("log_archive"); it != patch.end() && it->is_string() &&
                                           !log_archive_from_name(it->get<std::string>()))
    return fail("log_archive is compress, delete or keep");
  if (auto it = patch.find("wow_accounts"); it != patch.end()) {
    std::map<std::string, std::map<std::string, bool>> ignored;
    if (auto r = read_wow_accounts(*it, ignored); !r) return r;
  }
  if (auto it = patch.find("wow_roots"); it != patch.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) continue;
      std::error_code ec;
      if (!fs::is_directory(platform::path_from_utf8(item.get<std::string>()), ec))
        return fail(fmt::format("{} is not a folder on this computer", item.get<std::string>()));
    }
  }
  return {};
}

void apply_checked_patch(const Json& patch, Settings& s) {
  auto set_bool = [&](const char* key, bool& field) {
    if (auto it = patch.find(key); it != patch.end() && it->is_boolean()) field = it->get<bool>();
  };
  set_bool("paused", s.paused);
  set_bool("autostart", s.autostart);
  set_bool("upload_combat_logs", s.upload_combat_logs);
  set_bool("install_lk_stats", s.install_lk_stats);
  set_bool("install_lk_speed", s.install_lk_speed);
  set_bool("setup_done", s.setup_done);
  if (auto it = patch.find("share"); it != patch.end() && it->is_object()) {
    for (auto [key, field] : {std::pair{"gold", &s.share.gold}, {"bags", &s.share.bags}, {"bank", &s.share.bank}})
      if (auto v = it->find(key); v != it->end() && v->is_boolean()) *field = v->get<bool>();
  }
  if (auto it = patch.find("log_retention_days"); it != patch.end()) {
    if (auto days = json_to_u64(*it)) s.log_retention_days = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*days, 1, 365));
  }
  if (auto it = patch.find("log_archive"); it != patch.end() && it->is_string())
    s.log_archive = *log_archive_from_name(it->get<std::string>());
  if (auto it = patch.find("wow_roots"); it != patch.end() && it->is_array()) {
    s.wow_roots.clear();
    for (const auto& item : *it)
      if (item.is_string()) s.wow_roots.push_back(item.get<std::string>());
  }
  if (auto it = patch.find("wow_accounts"); it != patch.end()) (void)read_wow_accounts(*it, s.wow_accounts);
  if (auto it = patch.find("client_overrides"); it != patch.end() && it->is_object()) {
    s.client_overrides.clear();
    for (const auto& [k, v] : it->items())
      if (v.is_string()) s.client_overrides[k] = v.get<std::string>();
  }
}

}  // namespace

Result<void> apply_settings_patch(AppContext& ctx, const Json& patch, const AutoUpdateRemote& tell_site) {
  if (auto r = check_patch(patch); !r) return r;

  // The website hears of the automatic-updates choice first; when it cannot, nothing is saved.
  std::optional<bool> auto_updates;
  bool site_told = false;
  if (patch.is_object()) {
    if (auto it = patch.find("auto_updates"); it != patch.end() && it->is_boolean()) auto_updates = it->get<bool>();
  }
  if (auto_updates && tell_site) {
    Result<bool> told = tell_site(*auto_updates);
    if (!told)
      return fail(fmt::format("Couldn't save that on {} ({}). Try again in a minute.", site_host(ctx.settings.get()),
                              told.error()));
    site_told = *told;
  }

  auto saved = update_settings(ctx, [&](Settings& s) -> Result<void> {
    if (auto_updates) {
      s.auto_updates = *auto_updates;
      s.auto_update_notice.reset();
    }
    if (patch.is_object()) apply_checked_patch(patch, s);
    return {};
  });
  if (!saved) return saved;
  if (site_told) ctx.send(command::SyncSiteSettings{});
  return {};
}

}  // namespace lk
