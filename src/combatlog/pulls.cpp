#include "combatlog/pulls.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <fmt/format.h>

#include "combatlog/fields.h"
#include "core/encoding.h"
#include "platform/primitives.h"

namespace lk {
namespace {

constexpr std::size_t kMaxTargets = 10;
constexpr std::size_t kMaxAbilities = 8;
constexpr std::int64_t kEncounterMatchSeconds = 120;

bool enchantable(std::uint8_t slot) {
  switch (slot) {
    case 1: case 3: case 5: case 7: case 8: case 9: case 10: case 15: case 16: case 17: return true;
    default: return false;
  }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Active milliseconds: the intervals clipped to the window, merged, added up.
std::int64_t active_ms(std::vector<Interval> intervals, std::int64_t from, std::int64_t to) {
  for (auto& i : intervals) {
    i.start = std::max(i.start, from);
    i.end = std::min(i.end, to);
  }
  std::erase_if(intervals, [](const Interval& i) { return i.end <= i.start; });
  // The merged length does not depend on the order of intervals with the same start.
  std::sort(intervals.begin(), intervals.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::int64_t total = 0;
  std::optional<Interval> run;
  for (const auto& i : intervals) {
    if (run && i.start <= run->end) {
      run->end = std::max(run->end, i.end);
      continue;
    }
    if (run) total = sat_add(total, run->end - run->start);
    run = i;
  }
  if (run) total = sat_add(total, run->end - run->start);
  return total;
}

// Player name to the smallest GUID naming it (so the choice does not depend on hash order),
// for the players whose tallies learnt no GUID of their own.
TextMap<const std::string*> guids_by_name(const TextMap<std::string>& guid_name) {
  TextMap<const std::string*> by_name;
  by_name.reserve(guid_name.size());
  for (const auto& [guid, name] : guid_name) {
    auto [it, added] = by_name.try_emplace(name, &guid);
    if (!added && guid < *it->second) it->second = &guid;
  }
  return by_name;
}

// Takes what it keeps from the tally, which is not used again. `combatant` is the player's
// combatant entry, if any; it is copied when `shared` (another player's summary needs it too),
// else moved.
PlayerSummary summarise_player(const std::string& name, PlayerTally& t, const OpenPull& pull, const AuraSet* auras_at_start,
                               CombatantInfo* combatant, bool shared, std::int64_t duration_ms, std::int64_t window_ms) {
  const double duration_s = static_cast<double>(duration_ms) / 1000.0;
  PlayerSummary p;
  p.name = name;
  p.damage = t.damage;
  p.boss_damage = t.boss_damage;
  p.healing = t.healing;
  p.overheal = t.overheal;
  p.absorbs = t.absorbs;
  p.damage_taken = t.damage_taken;
  p.avoidable_taken = t.avoidable_taken;
  p.casts = t.casts;
  p.interrupts = t.interrupts;
  p.dispels = t.dispels;

  const std::int64_t active =
      std::min(active_ms(std::move(t.activity), pull.start_local_ms, pull.start_local_ms + window_ms), duration_ms);
  p.dps = round1(static_cast<double>(t.damage) / duration_s);
  p.hps = round1(static_cast<double>(t.healing) / duration_s);
  p.apm = round1(static_cast<double>(t.casts) / (duration_s / 60.0));
  p.active_s = round1(static_cast<double>(active) / 1000.0);
  p.active_pct = round1(static_cast<double>(active) * 100.0 / static_cast<double>(duration_ms));
  if (t.first_seen_ms) {
    auto since_start = [&](std::int64_t ms) {
      return round1(std::max(static_cast<double>(ms - pull.start_local_ms) / 1000.0, 0.0));
    };
    p.seen_s = {since_start(*t.first_seen_ms), since_start(t.last_seen_ms.value_or(*t.first_seen_ms))};
  }

  std::vector<std::uint32_t> auras;
  if (combatant) {
    p.spec_id = combatant->spec_id;
    if (shared) {
      p.talents = combatant->talents;
      p.gear = combatant->gear;
      auras = combatant->auras;
    } else {
      p.talents = std::move(combatant->talents);
      p.gear = std::move(combatant->gear);
      auras = std::move(combatant->auras);
    }
  }
  if (auras_at_start) auras.insert(auras.end(), auras_at_start->begin(), auras_at_start->end());
  std::sort(auras.begin(), auras.end());
  auras.erase(std::unique(auras.begin(), auras.end()), auras.end());
  p.auras_at_pull = std::move(auras);

  double ilvl_sum = 0;
  int ilvl_count = 0;
  for (const auto& g : p.gear) {
    if (g.ilvl && *g.ilvl != 0 && g.slot != 4 && g.slot != 19) {
      ilvl_sum += *g.ilvl;
      ++ilvl_count;
    }
    if (!g.enchant && enchantable(g.slot)) p.unenchanted_slots.push_back(g.slot);
  }
  if (ilvl_count > 0) p.item_level = round1(ilvl_sum / ilvl_count);

  for (const auto& pet : t.pets)
    if (text_present(pet)) p.pets.push_back(pet);  // the set is already in byte order
  p.consumables_used = std::move(t.consumables_used);
  p.taken_by_ability.reserve(t.taken_by_ability.size());
  for (auto& [key, a] : t.taken_by_ability) p.taken_by_ability.push_back({key, std::move(a.name), a.amount, a.hits});
  std::sort(p.taken_by_ability.begin(), p.taken_by_ability.end(),
            [](auto& a, auto& b) { return a.amount != b.amount ? a.amount > b.amount : a.key < b.key; });
  if (p.taken_by_ability.size() > kMaxAbilities) p.taken_by_ability.resize(kMaxAbilities);
  p.deaths = std::move(t.deaths);
  return p;
}

template <class T>
void sort_by_damage(std::vector<T>& v, std::int64_t T::*figure) {
  std::sort(v.begin(), v.end(),
            [&](const T& a, const T& b) { return a.*figure != b.*figure ? a.*figure > b.*figure : a.name < b.name; });
}

template <class T>
void put_optional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

Json to_json(const LastHit& h) {
  Json j = {{"t", h.t}, {"amount", h.amount}};
  put_optional(j, "source", h.source);
  put_optional(j, "spell_id", h.spell_id);
  put_optional(j, "spell", h.spell);
  put_optional(j, "overkill", h.overkill);
  return j;
}

Json to_json(const Death& d) {
  Json j = {{"t", d.t}};
  if (d.killing_blow) j["killing_blow"] = to_json(*d.killing_blow);
  if (!d.last_hits.empty()) {
    Json hits = Json::array();
    for (const auto& h : d.last_hits) hits.push_back(to_json(h));
    j["last_hits"] = std::move(hits);
  }
  return j;
}

Json gear_json(const std::vector<GearItem>& gear) {
  Json out = Json::array();
  for (const auto& g : gear) out.push_back(to_json(g));
  return out;
}

Json to_json(const PlayerSummary& p) {
  Json j = {{"name", p.name},
            {"damage", p.damage},
            {"boss_damage", p.boss_damage},
            {"healing", p.healing},
            {"overheal", p.overheal},
            {"absorbs", p.absorbs},
            {"damage_taken", p.damage_taken},
            {"avoidable_taken", p.avoidable_taken},
            {"dps", p.dps},
            {"hps", p.hps},
            {"casts", p.casts},
            {"apm", p.apm},
            {"active_s", p.active_s},
            {"active_pct", p.active_pct},
            {"interrupts", p.interrupts},
            {"dispels", p.dispels},
            {"seen_s", Json::array({p.seen_s[0], p.seen_s[1]})}};
  put_optional(j, "spec_id", p.spec_id);
  put_optional(j, "item_level", p.item_level);
  put_optional(j, "talents", p.talents);
  if (!p.deaths.empty()) {
    Json deaths = Json::array();
    for (const auto& d : p.deaths) deaths.push_back(to_json(d));
    j["deaths"] = std::move(deaths);
  }
  if (!p.consumables_used.empty()) j["consumables_used"] = p.consumables_used;
  if (!p.auras_at_pull.empty()) j["auras_at_pull"] = p.auras_at_pull;
  if (!p.gear.empty()) j["gear"] = gear_json(p.gear);
  if (!p.unenchanted_slots.empty()) j["unenchanted_slots"] = p.unenchanted_slots;
  if (!p.pets.empty()) j["pets"] = p.pets;
  if (!p.taken_by_ability.empty()) {
    Json taken = Json::array();
    for (const auto& a : p.taken_by_ability) taken.push_back(Json::array({a.key, a.name, a.amount, a.hits}));
    j["taken_by_ability"] = std::move(taken);
  }
  return j;
}

Json source_json(std::string_view file_name, const LogMeta& meta, std::string_view parser_data_version) {
  auto or_null = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"file", file_name},
              {"parser", kSummaryParserVersion},
              {"parser_data", parser_data_version},
              {"log_version", or_null(meta.log_version)},
              {"advanced", or_null(meta.advanced)},
              {"build", or_null(meta.build)},
              {"project_id", or_null(meta.project_id)}};
}

std::string sha256_hex(std::string_view text) { return hex_lower(platform::sha256(platform::as_bytes(text))); }

// The key second of a pull: the website's start second of the addon's record of the same
// encounter closest to it (within two minutes), else this PC's second moved by the skew.
std::int64_t pull_key_second(const PullSummary& p, const std::vector<EncounterStart>& encounters,
                             std::int64_t clock_skew_s) {
  const std::int64_t s = floor_div(p.started_ms, 1000);
  const EncounterStart* best = nullptr;
  std::int64_t best_gap = 0;
  for (const auto& e : encounters) {
    if (e.encounter_id != p.encounter_id) continue;
    const std::int64_t gap = e.started_at > s ? e.started_at - s : s - e.started_at;
    if (gap > kEncounterMatchSeconds) continue;
    if (!best || gap < best_gap) best = &e, best_gap = gap;
  }
  return best ? best->server_started_at : s - clock_skew_s;
}

}  // namespace

double round1(double x) {
  const double r = std::round(x * 10.0) / 10.0;
  return std::isfinite(r) ? r : 0.0;
}

PullSummary close_pull(OpenPull& pull, const TextMap<std::string>& guid_name, const AuraMap& auras_now,
                       std::int64_t end_local_ms, std::int64_t end_utc_ms, std::optional<bool> success,
                       std::optional<std::int64_t> fight_ms) {
  const std::int64_t elapsed = std::max<std::int64_t>(end_local_ms - pull.start_local_ms, 0);
  const std::int64_t duration_ms = std::max<std::int64_t>(fight_ms.value_or(elapsed), 1);
  const std::int64_t window_ms = std::max(duration_ms, elapsed);

  PullSummary s;
  s.encounter_id = pull.encounter_id;
  s.encounter = pull.encounter;
  s.difficulty_id = pull.difficulty_id ? pull.difficulty_id : pull.zone.difficulty_id;
  s.group_size = pull.group_size;
  s.instance_id = pull.zone.instance_id;
  s.zone = pull.zone.name;
  s.started_ms = pull.start_utc_ms;
  s.ended_ms = std::max(end_utc_ms, pull.start_utc_ms);
  s.duration_s = round1(static_cast<double>(duration_ms) / 1000.0);
  s.success = success;
  // Players are ordered before their summaries are made, which are large to move around.
  std::vector<std::pair<const std::string, PlayerTally>*> order;
  order.reserve(pull.players.size());
  for (auto& entry : pull.players)
    if (text_present(entry.first)) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) {
    return a->second.damage != b->second.damage ? a->second.damage > b->second.damage : a->first < b->first;
  });
  std::optional<TextMap<const std::string*>> by_name;
  std::vector<CombatantInfo*> combatants(order.size(), nullptr);
  std::unordered_map<const CombatantInfo*, std::size_t> users;  // players per combatant entry
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& [name, tally] = *order[k];
    const std::string* guid = &tally.guid;
    if (guid->empty()) {
      if (!by_name) by_name = guids_by_name(guid_name);
      const auto it = by_name->find(name);
      guid = it == by_name->end() ? nullptr : it->second;
    }
    if (guid)
      if (auto it = pull.combatants.find(*guid); it != pull.combatants.end()) {
        combatants[k] = &it->second;
        ++users[combatants[k]];
      }
  }
  s.players.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto& [name, tally] = *order[k];
    const bool shared = combatants[k] && users[combatants[k]] > 1;
    s.group_damage = sat_add(s.group_damage, tally.damage);
    s.group_healing = sat_add(s.group_healing, tally.healing);
    s.players.push_back(summarise_player(name, tally, pull, pull.auras_at_start.find(name, auras_now), combatants[k],
                                         shared, duration_ms, window_ms));
  }
  for (const auto& [name, target] : pull.targets) s.targets.push_back({name, target.npc_id, target.damage_taken});
  sort_by_damage(s.targets, &TargetSummary::damage_taken);
  if (s.targets.size() > kMaxTargets) s.targets.resize(kMaxTargets);
  return s;
}

std::optional<TrashSummary> close_trash(const TrashSegment& segment, const std::optional<Zone>& zone) {
  if (segment.group_damage < 1) return std::nullopt;
  TrashSummary t;
  if (zone) {
    t.instance_id = zone->instance_id;
    t.zone = zone->name;
    t.difficulty_id = zone->difficulty_id;
  }
  t.started_ms = segment.start_utc_ms;
  t.ended_ms = segment.last_utc_ms;
  for (const auto& [name, tally] : segment.players)
    t.players.push_back({name, tally.damage, tally.healing, tally.casts, tally.deaths});
  sort_by_damage(t.players, &TrashPlayerSummary::damage);
  return t;
}

Json to_json(const GearItem& g) {
  Json j = {{"slot", g.slot}, {"item_id", g.item_id}};
  put_optional(j, "ilvl", g.ilvl);
  put_optional(j, "enchant", g.enchant);
  if (!g.gems.empty()) j["gems"] = g.gems;
  return j;
}

Json to_json(const PullSummary& p) {
  Json players = Json::array();
  for (const auto& pl : p.players) players.push_back(to_json(pl));
  Json targets = Json::array();
  for (const auto& t : p.targets) {
    Json tj = {{"name", t.name}, {"damage_taken", t.damage_taken}};
    put_optional(tj, "npc_id", t.npc_id);
    targets.push_back(std::move(tj));
  }
  Json j = {{"pull_key", p.pull_key},
            {"encounter_id", p.encounter_id},
            {"encounter", p.encounter},
            {"started_ms", p.started_ms},
            {"ended_ms", p.ended_ms},
            {"duration_s", p.duration_s},
            {"success", p.success ? Json(*p.success) : Json(nullptr)},
            {"players", std::move(players)},
            {"targets", std::move(targets)},
            {"group_damage", p.group_damage},
            {"group_healing", p.group_healing}};
  put_optional(j, "difficulty_id", p.difficulty_id);
  put_optional(j, "group_size", p.group_size);
  put_optional(j, "instance_id", p.instance_id);
  put_optional(j, "zone", p.zone);
  return j;
}

Json to_json(const TrashSummary& t) {
  Json players = Json::array();
  for (const auto& p : t.players)
    players.push_back(
        {{"name", p.name}, {"damage", p.damage}, {"healing", p.healing}, {"casts", p.casts}, {"deaths", p.deaths}});
  Json j = {{"trash_key", t.trash_key},
            {"started_ms", t.started_ms},
            {"ended_ms", t.ended_ms},
            {"players", std::move(players)}};
  put_optional(j, "instance_id", t.instance_id);
  put_optional(j, "zone", t.zone);
  put_optional(j, "difficulty_id", t.difficulty_id);
  return j;
}

std::vector<UploadItem> build_pull_payloads(std::string_view file_name, const LogMeta& meta,
                                            const std::vector<ClosedRecord>& records,
                                            const std::vector<EncounterStart>& encounters, std::int64_t clock_skew_s,
                                            std::string_view parser_data_version) {
  struct KeyedPull {
    Json json;
    std::string key;
  };
  std::vector<KeyedPull> pulls;
  Json trash = Json::array();
  std::string first_trash_key;
  for (const auto& record : records) {
    if (const auto* p = std::get_if<PullSummary>(&record)) {
      const std::int64_t k = pull_key_second(*p, encounters, clock_skew_s);
      PullSummary keyed = *p;
      keyed.pull_key = fmt::format("p:{}:{}:{}", p->encounter_id, p->difficulty_id.value_or(0), floor_div(k, 60));
      Json j = to_json(keyed);
      j["server_started_at"] = k;
      j["started_at"] = floor_div(p->started_ms, 1000);
      j["ended_at"] = floor_div(p->ended_ms, 1000);
      pulls.push_back({std::move(j), std::move(keyed.pull_key)});
    } else {
      TrashSummary keyed = std::get<TrashSummary>(record);
      const std::int64_t k = floor_div(keyed.started_ms, 1000) - clock_skew_s;
      keyed.trash_key = fmt::format("t:{}:{}", keyed.instance_id.value_or(0), floor_div(k, 60));
      if (first_trash_key.empty()) first_trash_key = keyed.trash_key;
      trash.push_back(to_json(keyed));
    }
  }

  const Json source = source_json(file_name, meta, parser_data_version);
  std::vector<UploadItem> out;
  const std::size_t groups = std::max<std::size_t>(1, (pulls.size() + kPullsPerPayload - 1) / kPullsPerPayload);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = g * kPullsPerPayload;
    const std::size_t to = std::min(pulls.size(), from + kPullsPerPayload);
    Json group_trash = g == 0 ? trash : Json::array();
    if (from >= to && group_trash.empty()) continue;

    Json group_pulls = Json::array();
    Json gear_sets = Json::object();
    for (std::size_t i = from; i < to; ++i) {
      Json pull = std::move(pulls[i].json);
      for (auto& player : pull["players"]) {
        auto gear = player.find("gear");
        if (gear == player.end()) continue;
        const std::string ref = sha256_hex(dump_compact(*gear)).substr(0, 12);
        gear_sets[ref] = std::move(*gear);
        player.erase("gear");
        player["gear_ref"] = ref;
      }
      group_pulls.push_back(std::move(pull));
    }

    Json payload = {{"source", source}, {"pulls", std::move(group_pulls)}, {"trash", std::move(group_trash)}};
    if (!gear_sets.empty()) payload["gear_sets"] = std::move(gear_sets);
    const std::string& first_key = from < to ? pulls[from].key : first_trash_key;
    UploadItem item;
    item.kind = kPullSummariesKind;
    item.subject = fmt::format("{}#{}", file_name, first_key);
    item.idempotency_key = content_key(kPullSummariesKind, payload);
    item.payload = std::move(payload);
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// A pull's or trash segment's key and start, as it stands in a payload; empty without a key.
std::string closed_record_id(const Json& entry, std::string_view key_member) {
  auto key = entry.find(key_member);
  auto started = entry.find("started_ms");
  if (key == entry.end() || !key->is_string()) return {};
  const std::int64_t ms = started != entry.end() && started->is_number_integer() ? started->get<std::int64_t>() : 0;
  return fmt::format("{}@{}", key->get<std::string>(), ms);
}

}  // namespace

std::vector<std::string> pull_summary_ids(const Json& payload) {
  std::vector<std::string> ids;
  for (const auto& [list, member] : {std::pair{"pulls", "pull_key"}, std::pair{"trash", "trash_key"}}) {
    auto it = payload.find(list);
    if (it == payload.end() || !it->is_array()) continue;
    for (const auto& entry : *it)
      if (auto id = closed_record_id(entry, member); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::optional<UploadItem> without_known_pulls(UploadItem item, const std::set<std::string>& known) {
  const auto ids = pull_summary_ids(item.payload);
  if (std::none_of(ids.begin(), ids.end(), [&](const auto& id) { return known.contains(id); })) return item;

  Json& payload = item.payload;
  std::string first_key;
  for (const auto& [list, member] : {std::pair{"pulls", "pull_key"}, std::pair{"trash", "trash_key"}}) {
    Json kept = Json::array();
    for (auto& entry : payload[list]) {
      if (known.contains(closed_record_id(entry, member))) continue;
      if (first_key.empty()) first_key = entry.value(member, "");
      kept.push_back(std::move(entry));
    }
    payload[list] = std::move(kept);
  }
  if (payload["pulls"].empty() && payload["trash"].empty()) return std::nullopt;

  if (auto sets = payload.find("gear_sets"); sets != payload.end()) {
    std::set<std::string> used;
    for (const auto& pull : payload["pulls"])
      for (const auto& player : pull.value("players", Json::array()))
        if (auto ref = player.find("gear_ref"); ref != player.end() && ref->is_string()) used.insert(ref->get<std::string>());
    Json kept = Json::object();
    for (auto& [ref, gear] : sets->items())
      if (used.contains(ref)) kept[ref] = gear;
    if (kept.empty()) payload.erase("gear_sets");
    else *sets = std::move(kept);
  }
  item.subject = fmt::format("{}#{}", item.subject.substr(0, item.subject.find('#')), first_key);
  item.idempotency_key = content_key(kPullSummariesKind, payload);
  return item;
}

}  // namespace lk
