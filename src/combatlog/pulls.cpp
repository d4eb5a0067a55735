/*
 * Turns the tallies of an open boss pull into a PullSummary and those of a trash segment into a
 * TrashSummary. It writes both as JSON, either as a Json tree (to_json) or as text, with the same
 * member order through the templated writers. build_pull_payloads groups the pulls into upload
 * items of at most kPullsPerPayload, each with its own gear sets. Within a payload, a player's
 * gear is written once and the player refers to it by key. without_known_pulls removes records the
 * queue already has and rebuilds the subject and idempotency key. PullPayloadText writes the head
 * of such a payload directly as text.
 */
#include "combatlog/pulls.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <fmt/format.h>

#include "combatlog/fields.h"
#include "core/encoding.h"
#include "core/json_writer.h"
#include "platform/primitives.h"

namespace lk {
namespace {

// Summary caps: targets kept per pull, abilities kept per player, and how far apart in seconds a
// pull and a website encounter record may start and still match.
constexpr std::size_t kMaxTargets = 10;
constexpr std::size_t kMaxAbilities = 8;
constexpr std::int64_t kEncounterMatchSeconds = 120;

bool enchantable(std::uint8_t slot) {
  switch (slot) {
    case 1: case 3: case 5: case 7: case 8: case 9: case 10: case 15: case 16: case 17: return true;
    default: return false;
  }
}

// Rounds toward negative infinity, unlike `/`. For example, floor_div(-1500, 1000) is -2 where
// -1500 / 1000 is -1, and floor_div(1500, 1000) is 1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Active milliseconds: the intervals clipped to the window, merged, added up.
std::int64_t active_ms(std::vector<Interval> intervals, std::int64_t from, std::int64_t to) {
  // With intervals [0,100], [50,200] and [300,400] in the window [0,350], the clipped runs merge
  // to [0,200] and [300,350], giving 250.
  for (auto& i : intervals) {
    i.start = std::max(i.start, from);
    i.end = std::min(i.end, to);
  }
  // Intervals lying wholly outside the window become empty or reversed after clipping and are
  // dropped.
  std::erase_if(intervals, [](const Interval& i) { return i.end <= i.start; });
  // The merged length does not depend on the order of intervals with the same start.
  std::sort(intervals.begin(), intervals.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::int64_t total = 0;
  std::optional<Interval> run;
  for (const auto& i : intervals) {
    // An interval that starts at or before the current run's end extends the run instead of
    // starting a new one, so overlapping time is counted once.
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
  // The pointers point into `guid_name`, which must outlive the map.
  TextMap<const std::string*> by_name;
  by_name.reserve(guid_name.size());
  for (const auto& [guid, name] : guid_name) {
    auto [it, added] = by_name.try_emplace(name, &guid);
    // A name seen under several GUIDs keeps the smallest by string order.
    if (!added && guid < *it->second) it->second = &guid;
  }
  return by_name;
}

// Takes what it keeps from the tally, which is not used again. `combatant` is the player's
// combatant entry, if any; it is copied when `shared` (another player's summary needs it too),
// else moved.
PlayerSummary summarise_player(const std::string& name, PlayerTally& t, const OpenPull& pull, const AuraSet* auras_at_start,
                               CombatantInfo* combatant, bool shared, std::int64_t duration_ms, std::int64_t window_ms) {
  // Callers pass a duration of at least 1 ms, so the rate divisions below never divide by zero.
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

  // Activity is merged over the window but capped at the duration. With a fight of 90 s inside 95
  // s of elapsed time, at most 90 s counts as active.
  const std::int64_t active =
      std::min(active_ms(std::move(t.activity), pull.start_local_ms, pull.start_local_ms + window_ms), duration_ms);
  // For example, 120000 damage over 60000 ms gives 2000.0, and 30 casts over the same minute give
  // an apm of 30.0.
  p.dps = round1(static_cast<double>(t.damage) / duration_s);
  p.hps = round1(static_cast<double>(t.healing) / duration_s);
  p.apm = round1(static_cast<double>(t.casts) / (duration_s / 60.0));
  p.active_s = round1(static_cast<double>(active) / 1000.0);
  p.active_pct = round1(static_cast<double>(active) * 100.0 / static_cast<double>(duration_ms));
  if (t.first_seen_ms) {
    auto since_start = [&](std::int64_t ms) {
      // Times are in seconds since the pull's start, and a sighting before the start counts as 0.
      return round1(std::max(static_cast<double>(ms - pull.start_local_ms) / 1000.0, 0.0));
    };
    p.seen_s = {since_start(*t.first_seen_ms), since_start(t.last_seen_ms.value_or(*t.first_seen_ms))};
  }

  std::vector<std::uint32_t> auras;
  if (combatant) {
    p.spec_id = combatant->spec_id;
    // A combatant entry used by several players is copied, so the others still find it full. One
    // used by a single player is moved.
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
  // Auras from the combatant entry and those at the pull's start are merged, sorted and made
  // unique.
  if (auras_at_start) auras.insert(auras.end(), auras_at_start->begin(), auras_at_start->end());
  std::sort(auras.begin(), auras.end());
  auras.erase(std::unique(auras.begin(), auras.end()), auras.end());
  p.auras_at_pull = std::move(auras);

  double ilvl_sum = 0;
  int ilvl_count = 0;
  for (const auto& g : p.gear) {
    // The item level averages only items with a nonzero ilvl outside slots 4 and 19. With no such
    // item, item_level stays unset.
    if (g.ilvl && *g.ilvl != 0 && g.slot != 4 && g.slot != 19) {
      ilvl_sum += *g.ilvl;
      ++ilvl_count;
    }
    // An unenchanted item is listed only when its slot is one that enchantable accepts.
    if (!g.enchant && enchantable(g.slot)) p.unenchanted_slots.push_back(g.slot);
  }
  if (ilvl_count > 0) p.item_level = round1(ilvl_sum / ilvl_count);

  for (const auto& pet : t.pets)
    if (text_present(pet)) p.pets.push_back(pet);  // the set is already in byte order
  p.consumables_used = std::move(t.consumables_used);
  p.taken_by_ability.reserve(t.taken_by_ability.size());
  for (auto& [key, a] : t.taken_by_ability) p.taken_by_ability.push_back({key, std::move(a.name), a.amount, a.hits});
  // Most damage taken first, with ties broken by key so the cut to kMaxAbilities does not depend
  // on map order.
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

// The lower-case hex form of the SHA-256 of the text's bytes.
std::string sha256_hex(std::string_view text) { return hex_lower(platform::sha256(platform::as_bytes(text))); }

// The key second of a pull: the website's start second of the addon's record of the same
// encounter closest to it (within two minutes), else this PC's second moved by the skew.
std::int64_t pull_key_second(const PullSummary& p, const std::vector<EncounterStart>& encounters,
                             std::int64_t clock_skew_s) {
  // For a pull of encounter 7 starting at 1,000,500 ms, s is 1000. A record of encounter 7 with
  // started_at 1090 is 90 s off and matches. One at 1200 is too far, and s minus the skew is used
  // instead.
  const std::int64_t s = floor_div(p.started_ms, 1000);
  const EncounterStart* best = nullptr;
  std::int64_t best_gap = 0;
  for (const auto& e : encounters) {
    if (e.encounter_id != p.encounter_id) continue;
    const std::int64_t gap = e.started_at > s ? e.started_at - s : s - e.started_at;
    if (gap > kEncounterMatchSeconds) continue;
    // The strict comparison keeps the first of equally close records.
    if (!best || gap < best_gap) best = &e, best_gap = gap;
  }
  return best ? best->server_started_at : s - clock_skew_s;
}

}  // namespace

double round1(double x) {
  // A non-finite result, such as from dividing by zero, gives 0.0.
  const double r = std::round(x * 10.0) / 10.0;
  return std::isfinite(r) ? r : 0.0;
}

PullSummary close_pull(OpenPull& pull, const TextMap<std::string>& guid_name, const AuraMap& auras_now,
                       std::int64_t end_local_ms, std::int64_t end_utc_ms, std::optional<bool> success,
                       std::optional<std::int64_t> fight_ms) {
  // Elapsed time is never negative. The duration comes from `fight_ms` when given, else from
  // elapsed time, and is at least 1 ms. The window for activity is the longer of the two.
  const std::int64_t elapsed = std::max<std::int64_t>(end_local_ms - pull.start_local_ms, 0);
  const std::int64_t duration_ms = std::max<std::int64_t>(fight_ms.value_or(elapsed), 1);
  const std::int64_t window_ms = std::max(duration_ms, elapsed);

  PullSummary s;
  s.encounter_id = pull.encounter_id;
  s.encounter = pull.encounter;
  // The zone's difficulty is used when the pull has none of its own.
  s.difficulty_id = pull.difficulty_id ? pull.difficulty_id : pull.zone.difficulty_id;
  s.group_size = pull.group_size;
  s.instance_id = pull.zone.instance_id;
  s.zone = pull.zone.name;
  s.started_ms = pull.start_utc_ms;
  // The end is never before the start, even if the end clock went back.
  s.ended_ms = std::max(end_utc_ms, pull.start_utc_ms);
  s.duration_s = round1(static_cast<double>(duration_ms) / 1000.0);
  s.success = success;
  // Players are ordered before their summaries are made, which are large to move around.
  std::vector<std::pair<const std::string, PlayerTally>*> order;
  order.reserve(pull.players.size());
  // Players without a present name are left out of the summary and its group totals.
  for (auto& entry : pull.players)
    if (text_present(entry.first)) order.push_back(&entry);
  // Most damage first, with ties by name.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) {
    return a->second.damage != b->second.damage ? a->second.damage > b->second.damage : a->first < b->first;
  });
  std::optional<TextMap<const std::string*>> by_name;
  std::vector<CombatantInfo*> combatants(order.size(), nullptr);
  std::unordered_map<const CombatantInfo*, std::size_t> users;  // players per combatant entry
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& [name, tally] = *order[k];
    const std::string* guid = &tally.guid;
    // A tally without its own GUID borrows the smallest GUID recorded for its name. guids_by_name
    // is built only once, and only when some tally needs it.
    if (guid->empty()) {
      if (!by_name) by_name = guids_by_name(guid_name);
      const auto it = by_name->find(name);
      guid = it == by_name->end() ? nullptr : it->second;
    }
    if (guid)
      if (auto it = pull.combatants.find(*guid); it != pull.combatants.end()) {
        combatants[k] = &it->second;
        // Counts how many players share each combatant entry, so the next loop knows whether to
        // copy or move it.
        ++users[combatants[k]];
      }
  }
  s.players.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto& [name, tally] = *order[k];
    const bool shared = combatants[k] && users[combatants[k]] > 1;
    s.group_damage = sat_add(s.group_damage, tally.damage);
    s.group_healing = sat_add(s.group_healing, tally.healing);
    // The order of summaries is the sorted `order`, so players appear most damage first.
    s.players.push_back(summarise_player(name, tally, pull, pull.auras_at_start.find(name, auras_now), combatants[k],
                                         shared, duration_ms, window_ms));
  }
  for (const auto& [name, target] : pull.targets) s.targets.push_back({name, target.npc_id, target.damage_taken});
  sort_by_damage(s.targets, &TargetSummary::damage_taken);
  // Only the kMaxTargets most damaged targets are kept.
  if (s.targets.size() > kMaxTargets) s.targets.resize(kMaxTargets);
  return s;
}

std::optional<TrashSummary> close_trash(const TrashSegment& segment, const std::optional<Zone>& zone) {
  // A segment with less than 1 group damage gives no summary.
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

// The records' JSON, for a JsonTree or a JsonText (core/json_writer.h), members in key order.

template <class W>
void write_value(W& w, const GearItem& g) {
  w.begin_object();
  write_optional(w, "enchant", g.enchant);
  write_nonempty(w, "gems", g.gems);
  write_optional(w, "ilvl", g.ilvl);
  write_member(w, "item_id", g.item_id);
  write_member(w, "slot", g.slot);
  w.end_object();
}

template <class W>
void write_value(W& w, const LastHit& h) {
  w.begin_object();
  write_member(w, "amount", h.amount);
  write_optional(w, "overkill", h.overkill);
  write_optional(w, "source", h.source);
  write_optional(w, "spell", h.spell);
  write_optional(w, "spell_id", h.spell_id);
  write_member(w, "t", h.t);
  w.end_object();
}

template <class W>
void write_value(W& w, const Death& d) {
  w.begin_object();
  write_optional(w, "killing_blow", d.killing_blow);
  write_nonempty(w, "last_hits", d.last_hits);
  write_member(w, "t", d.t);
  w.end_object();
}

template <class W>
void write_value(W& w, const AbilitySummary& a) {
  // Written as an array [key, name, amount, hits], not an object, which keeps each entry short.
  w.begin_array();
  w.value(a.key);
  w.value(a.name);
  w.value(a.amount);
  w.value(a.hits);
  w.end_array();
}

template <class W>
void write_value(W& w, const TargetSummary& t) {
  w.begin_object();
  write_member(w, "damage_taken", t.damage_taken);
  write_member(w, "name", t.name);
  write_optional(w, "npc_id", t.npc_id);
  w.end_object();
}

template <class W>
void write_value(W& w, const TrashPlayerSummary& p) {
  w.begin_object();
  write_member(w, "casts", p.casts);
  write_member(w, "damage", p.damage);
  write_member(w, "deaths", p.deaths);
  write_member(w, "healing", p.healing);
  write_member(w, "name", p.name);
  w.end_object();
}

namespace {

// A player's gear is written whole, or in a payload as the key of its entry in the payload's
// gear sets.
struct WholeGear {};

// The gear lists of one payload by their keys (the start of the hash of their text). A
// player's gear is usually the same at every pull, so it is recognised without being written
// again. The lists are those of the players given, which must outlive this.
class GearSets {
 public:
  // Recomputes a player's key only when their gear differs from the gear last keyed for them. The
  // key is the first 12 hex characters of the SHA-256 of the gear's JSON text. The returned
  // reference lives in last_ and changes when that player's gear changes.
  const std::string& key(const PlayerSummary& p) {
    auto [last, added] = last_.try_emplace(p.name);
    if (added || *last->second.first != p.gear) {
      JsonText text;
      write_value(text, p.gear);
      std::string key = sha256_hex(text.text()).substr(0, 12);
      by_key_.try_emplace(key, &p.gear, text.take());
      last->second = {&p.gear, std::move(key)};
    }
    return last->second.second;
  }
  bool empty() const { return by_key_.empty(); }

  template <class W>
  void write(W& w) const {
    w.begin_object();
    for (const auto& [key, gear] : by_key_) {
      w.key(key);
      // JsonText reuses the text made when the key was computed. A tree rebuilds the value from
      // the stored pointer, which is why the players must outlive the sets.
      if constexpr (std::is_same_v<W, JsonText>) w.raw(gear.second);
      else write_value(w, *gear.first);
    }
    w.end_object();
  }

 private:
  // A std::map, so gear_sets are written in key order. try_emplace keeps the first gear stored
  // under a key.
  std::map<std::string, std::pair<const std::vector<GearItem>*, std::string>> by_key_;  // and its text
  std::unordered_map<std::string, std::pair<const std::vector<GearItem>*, std::string>> last_;  // by player
};

template <class W, class Gear>
void write_player(W& w, const PlayerSummary& p, Gear& gear) {
  w.begin_object();
  write_member(w, "absorbs", p.absorbs);
  write_member(w, "active_pct", p.active_pct);
  write_member(w, "active_s", p.active_s);
  write_member(w, "apm", p.apm);
  write_nonempty(w, "auras_at_pull", p.auras_at_pull);
  write_member(w, "avoidable_taken", p.avoidable_taken);
  write_member(w, "boss_damage", p.boss_damage);
  write_member(w, "casts", p.casts);
  write_nonempty(w, "consumables_used", p.consumables_used);
  write_member(w, "damage", p.damage);
  write_member(w, "damage_taken", p.damage_taken);
  write_nonempty(w, "deaths", p.deaths);
  write_member(w, "dispels", p.dispels);
  write_member(w, "dps", p.dps);
  // A player without gear gets neither `gear` nor `gear_ref`.
  if (!p.gear.empty()) {
    if constexpr (std::is_same_v<Gear, WholeGear>) write_member(w, "gear", p.gear);
    else write_member(w, "gear_ref", gear.key(p));
  }
  write_member(w, "healing", p.healing);
  write_member(w, "hps", p.hps);
  write_member(w, "interrupts", p.interrupts);
  write_optional(w, "item_level", p.item_level);
  write_member(w, "name", p.name);
  write_member(w, "overheal", p.overheal);
  write_nonempty(w, "pets", p.pets);
  // Written as a two-element array [first, last] rather than through write_member.
  w.key("seen_s");
  w.begin_array();
  w.value(p.seen_s[0]);
  w.value(p.seen_s[1]);
  w.end_array();
  write_optional(w, "spec_id", p.spec_id);
  write_nonempty(w, "taken_by_ability", p.taken_by_ability);
  write_optional(w, "talents", p.talents);
  write_nonempty(w, "unenchanted_slots", p.unenchanted_slots);
  w.end_object();
}

// What a pull carries in a payload besides its summary: its key and the seconds of its start
// (by the website's clock and by this PC's) and end.
struct PayloadPull {
  std::string key;
  std::int64_t server_started_at = 0;
};

template <class W, class Gear>
void write_pull(W& w, const PullSummary& p, const PayloadPull* in_payload, Gear& gear) {
  w.begin_object();
  write_optional(w, "difficulty_id", p.difficulty_id);
  write_member(w, "duration_s", p.duration_s);
  write_member(w, "encounter", p.encounter);
  write_member(w, "encounter_id", p.encounter_id);
  // In a payload the pull also carries ended_at, started_at and server_started_at in whole
  // seconds, and its pull_key is the payload's key rather than the summary's own.
  if (in_payload) write_member(w, "ended_at", floor_div(p.ended_ms, 1000));
  write_member(w, "ended_ms", p.ended_ms);
  write_member(w, "group_damage", p.group_damage);
  write_member(w, "group_healing", p.group_healing);
  write_optional(w, "group_size", p.group_size);
  write_optional(w, "instance_id", p.instance_id);
  w.key("players");
  w.begin_array();
  for (const auto& player : p.players) write_player(w, player, gear);
  w.end_array();
  write_member(w, "pull_key", in_payload ? in_payload->key : p.pull_key);
  if (in_payload) {
    write_member(w, "server_started_at", in_payload->server_started_at);
    write_member(w, "started_at", floor_div(p.started_ms, 1000));
  }
  write_member(w, "started_ms", p.started_ms);
  write_member(w, "success", p.success);
  write_member(w, "targets", p.targets);
  write_optional(w, "zone", p.zone);
  w.end_object();
}

template <class W>
void write_trash(W& w, const TrashSummary& t, const std::string& key) {
  w.begin_object();
  write_optional(w, "difficulty_id", t.difficulty_id);
  write_member(w, "ended_ms", t.ended_ms);
  write_optional(w, "instance_id", t.instance_id);
  write_member(w, "players", t.players);
  write_member(w, "started_ms", t.started_ms);
  write_member(w, "trash_key", key);
  write_optional(w, "zone", t.zone);
  w.end_object();
}

template <class W>
void write_source(W& w, std::string_view file_name, const LogMeta& meta, std::string_view parser_data_version) {
  w.begin_object();
  write_member(w, "advanced", meta.advanced);
  write_member(w, "build", meta.build);
  write_member(w, "file", file_name);
  write_member(w, "log_version", meta.log_version);
  write_member(w, "parser", kSummaryParserVersion);
  write_member(w, "parser_data", parser_data_version);
  write_member(w, "project_id", meta.project_id);
  w.end_object();
}

PayloadPull payload_pull(const PullSummary& p, const std::vector<EncounterStart>& encounters,
                         std::int64_t clock_skew_s) {
  const std::int64_t k = pull_key_second(p, encounters, clock_skew_s);
  // For encounter 7 with no difficulty and key second 1,700,000,030, this gives "p:7:0:28333333".
  // Both sides' records of one pull land in the same minute.
  return {fmt::format("p:{}:{}:{}", p.encounter_id, p.difficulty_id.value_or(0), floor_div(k, 60)), k};
}

std::string trash_key(const TrashSummary& t, std::int64_t clock_skew_s) {
  // The trash key uses only this PC's clock moved by the skew, since there is no encounter record
  // to match.
  const std::int64_t k = floor_div(t.started_ms, 1000) - clock_skew_s;
  return fmt::format("t:{}:{}", t.instance_id.value_or(0), floor_div(k, 60));
}

}  // namespace

Json to_json(const GearItem& g) {
  JsonTree w;
  write_value(w, g);
  return w.take();
}

Json to_json(const PullSummary& p) {
  JsonTree w;
  WholeGear whole;
  write_pull(w, p, nullptr, whole);
  return w.take();
}

Json to_json(const TrashSummary& t) {
  JsonTree w;
  write_trash(w, t, t.trash_key);
  return w.take();
}

std::vector<UploadItem> build_pull_payloads(std::string_view file_name, const LogMeta& meta,
                                            const std::vector<ClosedRecord>& records,
                                            const std::vector<EncounterStart>& encounters, std::int64_t clock_skew_s,
                                            std::string_view parser_data_version) {
  // Pulls keep their record order, and trash entries are written as they are met.
  std::vector<std::pair<const PullSummary*, PayloadPull>> pulls;
  Json trash = Json::array();
  std::string first_trash_key;
  for (const auto& record : records) {
    if (const auto* p = std::get_if<PullSummary>(&record)) {
      pulls.emplace_back(p, payload_pull(*p, encounters, clock_skew_s));
    } else {
      const auto& t = std::get<TrashSummary>(record);
      const std::string key = trash_key(t, clock_skew_s);
      if (first_trash_key.empty()) first_trash_key = key;
      JsonTree w;
      write_trash(w, t, key);
      trash.push_back(w.take());
    }
  }

  JsonTree source_tree;
  write_source(source_tree, file_name, meta, parser_data_version);
  const Json source = source_tree.take();
  std::vector<UploadItem> out;
  // At least one group, so a log with only trash still gets a payload. With kPullsPerPayload = N,
  // 2N+1 pulls make 3 payloads.
  const std::size_t groups = std::max<std::size_t>(1, (pulls.size() + kPullsPerPayload - 1) / kPullsPerPayload);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = g * kPullsPerPayload;
    const std::size_t to = std::min(pulls.size(), from + kPullsPerPayload);
    // All trash goes in the first payload. Later groups carry an empty trash list.
    Json group_trash = g == 0 ? std::move(trash) : Json::array();
    // No records at all give no payload.
    if (from >= to && group_trash.empty()) continue;

    Json group_pulls = Json::array();
    // A fresh GearSets per payload, so each payload holds every gear set its gear_refs name.
    GearSets gear_sets;
    for (std::size_t i = from; i < to; ++i) {
      JsonTree w;
      write_pull(w, *pulls[i].first, &pulls[i].second, gear_sets);
      group_pulls.push_back(w.take());
    }

    Json payload = {{"source", source}, {"pulls", std::move(group_pulls)}, {"trash", std::move(group_trash)}};
    if (!gear_sets.empty()) {
      JsonTree sets;
      gear_sets.write(sets);
      payload["gear_sets"] = sets.take();
    }
    // The subject names the first pull's key, or the first trash key when the payload holds no
    // pulls.
    const std::string& first_key = from < to ? pulls[from].second.key : first_trash_key;
    UploadItem item;
    item.kind = kPullSummariesKind;
    item.subject = fmt::format("{}#{}", file_name, first_key);
    // Derived from the content, so the same records give the same key each time they are built.
    item.idempotency_key = content_key(kPullSummariesKind, payload);
    item.payload = std::move(payload);
    out.push_back(std::move(item));
  }
  return out;
}

PullPayloadText::PullPayloadText(std::string_view file_name, std::int64_t clock_skew_s,
                                 std::string_view parser_data_version)
    : file_name_(file_name), clock_skew_s_(clock_skew_s), parser_data_version_(parser_data_version) {}

std::string PullPayloadText::trash_entry(const TrashSummary& t, std::string& key) const {
  key = trash_key(t, clock_skew_s_);
  JsonText w;
  write_trash(w, t, key);
  return w.take();
}

std::string PullPayloadText::head(const std::vector<PullSummary>& pulls, const LogMeta& meta,
                                  std::string& first_pull_key) const {
  first_pull_key.clear();
  GearSets gear_sets;
  JsonText list;
  list.begin_array();
  for (const auto& p : pulls) {
    // No encounter records are passed, so the key second here is always this PC's second moved by
    // the skew.
    const PayloadPull keyed = payload_pull(p, {}, clock_skew_s_);
    if (first_pull_key.empty()) first_pull_key = keyed.key;
    write_pull(list, p, &keyed, gear_sets);
  }
  list.end_array();

  JsonText w;
  w.begin_object();
  if (!gear_sets.empty()) {
    w.key("gear_sets");
    gear_sets.write(w);
  }
  w.key("pulls");
  w.raw(list.text());
  w.key("source");
  write_source(w, file_name_, meta, parser_data_version_);
  w.key("trash");
  // The text stops inside the trash list, after its '[', so it is not complete JSON by itself. The
  // members before it follow key order: gear_sets, pulls, source, trash.
  std::string out = w.take();
  out += '[';
  return out;
}

namespace {

// A pull's or trash segment's key and start, as it stands in a payload; empty without a key.
std::string closed_record_id(const Json& entry, std::string_view key_member) {
  auto key = entry.find(key_member);
  auto started = entry.find("started_ms");
  if (key == entry.end() || !key->is_string()) return {};
  // A missing or non-integer start counts as 0. For example, key "p:7:0:28333333" and start
  // 1700000030000 give "p:7:0:28333333@1700000030000".
  const std::int64_t ms = started != entry.end() && started->is_number_integer() ? started->get<std::int64_t>() : 0;
  return fmt::format("{}@{}", key->get<std::string>(), ms);
}

}  // namespace

std::vector<std::string> pull_summary_ids(const Json& payload) {
  std::vector<std::string> ids;
  // Ids of the pulls come first, then those of the trash, each in payload order.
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
  // When no record is known, the item is returned unchanged, keeping its subject and idempotency
  // key.
  if (std::none_of(ids.begin(), ids.end(), [&](const auto& id) { return known.contains(id); })) return item;

  Json& payload = item.payload;
  std::string first_key;
  for (const auto& [list, member] : {std::pair{"pulls", "pull_key"}, std::pair{"trash", "trash_key"}}) {
    Json kept = Json::array();
    for (auto& entry : payload[list]) {
      if (known.contains(closed_record_id(entry, member))) continue;
      // The new subject takes the first remaining pull's key, else the first remaining trash key.
      if (first_key.empty()) first_key = entry.value(member, "");
      kept.push_back(std::move(entry));
    }
    payload[list] = std::move(kept);
  }
  // A payload with every record known is not sent at all.
  if (payload["pulls"].empty() && payload["trash"].empty()) return std::nullopt;

  // Gear sets no longer named by any remaining player's gear_ref are dropped, and the member is
  // removed when none is left.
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
  // Keeps the subject's part before '#' and puts the new first key after it.
  item.subject = fmt::format("{}#{}", item.subject.substr(0, item.subject.find('#')), first_key);
  // Recomputed because the content changed, so the trimmed item does not share a key with the full
  // one.
  item.idempotency_key = content_key(kPullSummariesKind, payload);
  return item;
}

}  // namespace lk
