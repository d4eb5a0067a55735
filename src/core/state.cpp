#include "core/state.h"

#include "core/home.h"
#include "core/json_fields.h"
#include "core/log.h"

namespace lk {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

template <class Map>
OrderedJson sorted_object(const Map& m) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

OrderedJson checkpoint_to_json(const Checkpoint& c) {
  OrderedJson meta = OrderedJson::object();
  if (c.meta.log_version) meta["log_version"] = *c.meta.log_version;
  if (c.meta.advanced) meta["advanced"] = *c.meta.advanced;
  if (c.meta.build) meta["build"] = *c.meta.build;
  if (c.meta.project_id) meta["project_id"] = *c.meta.project_id;
  if (c.meta.advanced_fields) meta["advanced_fields"] = *c.meta.advanced_fields;
  OrderedJson zone = nullptr;
  if (c.zone)
    zone = OrderedJson{{"instance_id", or_null(c.zone->instance_id)},
                       {"name", or_null(c.zone->name)},
                       {"difficulty_id", or_null(c.zone->difficulty_id)}};
  return OrderedJson{{"offset", c.offset},
                     {"meta", std::move(meta)},
                     {"zone", std::move(zone)},
                     {"year_hint", or_null(c.year_hint)},
                     {"tz_offset_min", or_null(c.tz_offset_min)},
                     {"pet_owner", sorted_object(c.pet_owner)},
                     {"guid_name", sorted_object(c.guid_name)},
                     {"auras", sorted_object(c.auras)}};
}

Result<void> read_auras(const Json& v, std::map<std::string, std::vector<std::uint32_t>>& out) {
  if (!v.is_object()) return fail("checkpoint.auras must be an object");
  for (const auto& [name, ids] : v.items()) {
    if (!ids.is_array()) return fail("checkpoint.auras must hold lists of spell ids");
    std::vector<std::uint32_t> list;
    for (const auto& id : ids) {
      auto n = json_to_u64(id);
      if (!n || *n > 0xFFFFFFFFu) return fail("checkpoint.auras must hold lists of spell ids");
      list.push_back(static_cast<std::uint32_t>(*n));
    }
    out.emplace(name, std::move(list));
  }
  return {};
}

Result<Checkpoint> checkpoint_from_json(const Json& j) {
  return read_record<Checkpoint>(j, "checkpoint", [&](FieldReader& r, Checkpoint& c) {
    r.u64("offset", c.offset);
    r.member("meta", [&](const Json& v) -> Result<void> {
      auto meta = read_record<LogMeta>(v, "checkpoint.meta", [](FieldReader& m, LogMeta& out) {
        m.u32_or_null("log_version", out.log_version);
        m.boolean_or_null("advanced", out.advanced);
        m.text_or_null("build", out.build);
        m.u32_or_null("project_id", out.project_id);
        m.u32_or_null("advanced_fields", out.advanced_fields);
      });
      if (!meta) return fail(meta.error());
      c.meta = *meta;
      return {};
    });
    r.member("zone", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      auto zone = read_record<Zone>(v, "checkpoint.zone", [](FieldReader& z, Zone& out) {
        z.u32_or_null("instance_id", out.instance_id);
        z.text_or_null("name", out.name);
        z.u32_or_null("difficulty_id", out.difficulty_id);
      });
      if (!zone) return fail(zone.error());
      c.zone = *zone;
      return {};
    });
    r.i32_or_null("year_hint", c.year_hint);
    r.i32_or_null("tz_offset_min", c.tz_offset_min);
    r.text_map("pet_owner", c.pet_owner);
    r.text_map("guid_name", c.guid_name);
    r.member("auras", [&](const Json& v) { return read_auras(v, c.auras); });
  });
}

}  // namespace

OrderedJson whoami_to_json(const WhoAmI& w) {
  return OrderedJson{{"discord_id", w.discord_id}, {"name", w.name},
                     {"officer", w.officer},       {"member", w.member},
                     {"profile_url", or_null(w.profile_url)}, {"key_id", or_null(w.key_id)}};
}

Result<WhoAmI> whoami_from_json(const Json& j) {
  return read_record<WhoAmI>(j, "whoami", [](FieldReader& r, WhoAmI& w) {
    r.text("discord_id", w.discord_id);
    r.text("name", w.name);
    r.boolean("officer", w.officer);
    r.boolean("member", w.member);
    r.text_or_null("profile_url", w.profile_url);
    r.text_or_null("key_id", w.key_id);
  });
}

OrderedJson log_file_state_to_json(const LogFileState& l) {
  return OrderedJson{{"identity", l.identity}, {"size", l.size},
                     {"mtime", l.mtime},       {"checkpoint", checkpoint_to_json(l.checkpoint)},
                     {"finished", l.finished}, {"uploaded", l.uploaded}};
}

Result<LogFileState> log_file_state_from_json(const Json& j) {
  return read_record<LogFileState>(j, "log", [](FieldReader& r, LogFileState& l) {
    r.text("identity", l.identity);
    r.u64("size", l.size);
    r.i64("mtime", l.mtime);
    r.member("checkpoint", [&](const Json& v) -> Result<void> {
      auto c = checkpoint_from_json(v);
      if (!c) return fail(c.error());
      l.checkpoint = std::move(*c);
      return {};
    });
    r.boolean("finished", l.finished);
    r.boolean("uploaded", l.uploaded);
  });
}

OrderedJson state_to_json(const State& s) {
  OrderedJson logs = OrderedJson::object();
  for (const auto& [path, log] : s.logs) logs[path] = log_file_state_to_json(log);
  OrderedJson j;
  j["logs"] = std::move(logs);
  j["sent"] = sorted_object(s.sent);
  j["sv_mtimes"] = sorted_object(s.sv_mtimes);
  j["manifest_sequence"] = s.manifest_sequence;
  j["last_update_check"] = s.last_update_check;
  j["guildbank_denied_until"] = s.guildbank_denied_until;
  j["whoami"] = s.whoami ? whoami_to_json(*s.whoami) : OrderedJson(nullptr);
  j["clock_skew_s"] = or_null(s.clock_skew_s);
  j["pending_addon_updates"] = sorted_object(s.pending_addon_updates);
  j["installed_version"] = or_null(s.installed_version);
  j["opt_in_refetch_at"] = s.opt_in_refetch_at;
  j["talent_plans"] = OrderedJson(s.talent_plans);
  j["talents_rev_seen"] = s.talents_rev_seen;
  j["talents_fetched_at"] = s.talents_fetched_at;
  j["installed_reported"] = or_null(s.installed_reported);
  j["installed_failed_at"] = s.installed_failed_at;
  return j;
}

Result<State> state_from_json(const Json& j) {
  return read_record<State>(j, "", [&](FieldReader& r, State& s) {
    r.member("logs", [&](const Json& v) -> Result<void> {
      if (!v.is_object()) return fail("logs must be an object");
      for (const auto& [path, entry] : v.items()) {
        auto log = log_file_state_from_json(entry);
        if (!log) return fail(log.error());
        s.logs.emplace(path, std::move(*log));
      }
      return {};
    });
    r.text_map("sent", s.sent);
    r.member("sv_mtimes", [&](const Json& v) -> Result<void> {
      if (!v.is_object()) return fail("sv_mtimes must be an object");
      for (const auto& [path, t] : v.items()) {
        auto n = json_to_i64(t);
        if (!n) return fail("sv_mtimes must hold whole numbers");
        s.sv_mtimes.emplace(path, *n);
      }
      return {};
    });
    r.u64("manifest_sequence", s.manifest_sequence);
    r.i64("last_update_check", s.last_update_check);
    r.i64("guildbank_denied_until", s.guildbank_denied_until);
    r.member("whoami", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      auto w = whoami_from_json(v);
      if (!w) return fail(w.error());
      s.whoami = std::move(*w);
      return {};
    });
    r.i64_or_null("clock_skew_s", s.clock_skew_s);
    r.member("pending_addon_updates", [&](const Json& v) -> Result<void> {
      if (!v.is_object()) return fail("pending_addon_updates must be an object");
      for (const auto& [folder, names] : v.items()) {
        if (!names.is_array()) return fail("pending_addon_updates must hold lists of texts");
        std::vector<std::string> list;
        for (const auto& n : names) {
          if (!n.is_string()) return fail("pending_addon_updates must hold lists of texts");
          list.push_back(n.get<std::string>());
        }
        s.pending_addon_updates.emplace(folder, std::move(list));
      }
      return {};
    });
    r.text_or_null("installed_version", s.installed_version);
    r.i64("opt_in_refetch_at", s.opt_in_refetch_at);
    r.member("talent_plans", [&](const Json& v) -> Result<void> {
      s.talent_plans = v;
      return {};
    });
    r.i64("talents_rev_seen", s.talents_rev_seen);
    r.i64("talents_fetched_at", s.talents_fetched_at);
    r.text_or_null("installed_reported", s.installed_reported);
    r.i64("installed_failed_at", s.installed_failed_at);
  });
}

std::filesystem::path state_path() { return home_file("state.json"); }

State load_state(const std::filesystem::path& path) { return load_json_file<State>(path, State{}, state_from_json); }

Result<void> save_state(Disk& disk, const std::filesystem::path& path, const State& s) {
  return save_text_file(disk, path, dump_pretty(state_to_json(s)));
}

bool StateSaver::maybe_save(const State& s, std::int64_t now, bool force) {
  const bool due = dirty_ && (!last_save_ || now - *last_save_ >= kMinSecondsBetweenSaves);
  if (!force && !due) return false;
  if (auto r = save_state(disk_, path_, s); !r) log_warn("cannot save state: {}", r.error());
  dirty_ = false;
  last_save_ = now;
  return true;
}

}  // namespace lk
