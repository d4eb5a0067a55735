/*
 * Turns a combat log's unit event lines into per-pull player tallies, totals for a trash segment
 * outside pulls, and lasting facts about player names, pet owners and buffs. read() needs at least
 * eight unit fields, learns player names from them, and looks the event name up in a static hash
 * table that gives its kind, prefix and prefix field count. read_prefix_and_block() then finds
 * where the event's own fields start, skipping an advanced block whose length is learned once from
 * a cast success and kept in the parser's meta facts. A handler per kind updates the parser's
 * state through p_. Pull tallies change only while a pull is open; outside one, trash totals
 * change only once damage has opened a segment in a zone with a non-zero difficulty.
 */
#include "combatlog/unit_events.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "combatlog/parser.h"

namespace lk {
namespace {

using Kind = UnitEvents::Kind;
using Prefix = UnitEvents::Prefix;

// What a recognised event name stands for: how it is handled, which prefix it carries, and how
// many prefix fields it has.
struct EventClass {
  Kind kind;
  Prefix prefix;
  // Fields between the eight unit fields and the event's own fields: 0 for swings and names
  // without a prefix, 1 for environmental, 3 for the spell-like prefixes.
  std::uint8_t prefix_fields;
};

// Compared with `<`, so swings at most 3600 ms apart count as one span of activity.
constexpr std::int64_t kSwingGapMs = 3601;
// Compared with `<`: a cast start at most 10000 ms before its success is taken as that cast's
// start.
constexpr std::int64_t kCastStartWindowMs = 10001;
// The shortest span of activity a cast success adds, so an instant cast at 4500 covers 4500 to
// 6000.
constexpr std::int64_t kMinCastMs = 1500;
// A periodic tick at most 1250 ms (`<=`) after the previous tick or the cast joins the span of
// activity.
constexpr std::int64_t kTickGapMs = 1250;
// tick() forgets a spell's last cast once a broken run of ticks finds it more than 60000 ms old.
constexpr std::int64_t kCastMemoryMs = 60000;
// A death less than 1501 ms after a feign death cast is not counted.
constexpr std::int64_t kFeignWindowMs = 1501;
// A player's buff list stops growing at this many spells.
constexpr std::size_t kMaxAurasPerPlayer = 96;
// At most this many pet names are kept per player from pet damage.
constexpr std::size_t kMaxDamagePets = 8;
// Advanced blocks: 16 fields in the oldest clients that write one, 19 in the newest; a longer
// one learned from a cast is still taken. Before one is learned, a block whose end does not show
// is taken to be 17 fields long.
constexpr std::size_t kMinAdvancedFields = 16;
// Upper bound on a learned block length and on the search for a block's end.
constexpr std::size_t kMaxAdvancedFields = 32;
// Used when no length is learned and no closing fields are found.
constexpr std::size_t kUsualAdvancedFields = 17;
constexpr std::size_t kBlockClosingFields = 5;  // position x and y, map id, facing, level
// Keys of taken_by_ability for events without a spell id: swings under 1, anything else under 0.
constexpr std::uint32_t kMeleeKey = 1;
constexpr std::uint32_t kOtherKey = 0;

// Event names in an open-addressed table with a power-of-two size, so finding a line's event
// costs one hash and a compare or two.
class EventTable {
 public:
  // Linear probing from the hash; the loop ends only while a free slot remains, so the table must
  // always have more slots than names.
  explicit EventTable(const TextMap<EventClass>& classes) {
    for (const auto& [name, c] : classes) {
      std::size_t i = TextHash{}(name) & kMask;
      while (slots_[i].used) i = (i + 1) & kMask;
      slots_[i] = {name, c, true};
    }
  }
  // Names are never removed, so reaching an unused slot means the name is absent.
  const EventClass* find(std::string_view name) const {
    for (std::size_t i = TextHash{}(name) & kMask;; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (same_text(s.name, name)) return &s.c;
    }
  }

 private:
  // 222 names are built below, against 1024 slots.
  static constexpr std::size_t kMask = 1023;  // at least four times the names
  struct Slot {
    std::string name;
    EventClass c{};
    bool used = false;
  };
  std::array<Slot, kMask + 1> slots_;
};

// Every recognised unit event name, built once from the prefix and suffix tables.
const EventTable& event_classes() {
  // A function-local static, built on first call only; C++ makes that initialisation thread-safe.
  static const EventTable table = [] {
    TextMap<EventClass> t;
    const std::pair<std::string_view, Prefix> prefixes[] = {{"SWING_", Prefix::Swing},
                                                            {"SPELL_", Prefix::Spell},
                                                            {"RANGE_", Prefix::Spell},
                                                            {"SPELL_PERIODIC_", Prefix::Periodic},
                                                            {"SPELL_BUILDING_", Prefix::Spell},
                                                            {"ENVIRONMENTAL_", Prefix::Environmental}};
    const std::pair<std::string_view, Kind> suffixes[] = {
        {"DAMAGE", Kind::Damage},
        {"MISSED", Kind::Missed},
        {"HEAL", Kind::Heal},
        {"CAST_START", Kind::CastStart},
        {"CAST_SUCCESS", Kind::CastSuccess},
        {"INTERRUPT", Kind::Interrupt},
        {"DISPEL", Kind::Dispel},
        {"STOLEN", Kind::Dispel},
        {"AURA_APPLIED", Kind::AuraApplied},
        {"AURA_REFRESH", Kind::AuraApplied},
        {"AURA_REMOVED", Kind::AuraRemoved},
        {"SUMMON", Kind::Summon},
        {"CREATE", Kind::Ignored},
        {"DAMAGE_LANDED", Kind::Ignored},
        {"DAMAGE_SUPPORT", Kind::Ignored},
        {"HEAL_SUPPORT", Kind::Ignored},
        {"INSTAKILL", Kind::Ignored},
        {"CAST_FAILED", Kind::Ignored},
        {"ENERGIZE", Kind::Ignored},
        {"DRAIN", Kind::Ignored},
        {"LEECH", Kind::Ignored},
        {"AURA_APPLIED_DOSE", Kind::Ignored},
        {"AURA_REMOVED_DOSE", Kind::Ignored},
        {"AURA_BROKEN", Kind::Ignored},
        {"AURA_BROKEN_SPELL", Kind::Ignored},
        {"DISPEL_FAILED", Kind::Ignored},
        {"EXTRA_ATTACKS", Kind::Ignored},
        {"RESURRECT", Kind::Ignored},
        {"DURABILITY_DAMAGE", Kind::Ignored},
        {"DURABILITY_DAMAGE_ALL", Kind::Ignored},
        {"HEAL_ABSORBED", Kind::Ignored},
        {"EMPOWER_START", Kind::Ignored},
        {"EMPOWER_END", Kind::Ignored},
        {"EMPOWER_INTERRUPT", Kind::Ignored},
    };
    for (const auto& [prefix, p] : prefixes) {
      // Every prefix is joined to every suffix; emplace keeps the first entry if two joins ever
      // gave the same name.
      const std::uint8_t fields = p == Prefix::Swing ? 0 : p == Prefix::Environmental ? 1 : 3;
      for (const auto& [suffix, kind] : suffixes) t.emplace(std::string(prefix) + std::string(suffix), EventClass{kind, p, fields});
    }
    // These names carry no prefix of their own, yet their fields are laid out like spell events
    // with three prefix fields.
    t["DAMAGE_SHIELD"] = {Kind::Damage, Prefix::Spell, 3};
    t["DAMAGE_SPLIT"] = {Kind::Damage, Prefix::Spell, 3};
    t["DAMAGE_SHIELD_MISSED"] = {Kind::Missed, Prefix::Spell, 3};
    // SPELL_ABSORBED has no prefix fields; on_absorbed finds its own layout.
    t["SPELL_ABSORBED"] = {Kind::Absorbed, Prefix::None, 0};
    for (const char* death : {"UNIT_DIED", "UNIT_DESTROYED", "UNIT_DISSIPATES"}) t[death] = {Kind::Death, Prefix::None, 0};
    for (const char* ignored : {"PARTY_KILL", "MAP_CHANGE", "EMOTE", "ENCHANT_APPLIED", "ENCHANT_REMOVED",
                                "WORLD_MARKER_PLACED", "WORLD_MARKER_REMOVED", "CHALLENGE_MODE_START",
                                "CHALLENGE_MODE_END", "ARENA_MATCH_START", "ARENA_MATCH_END"})
      t[ignored] = {Kind::Ignored, Prefix::None, 0};
    return EventTable(t);
  }();
  return table;
}

// Only these kinds are searched for an advanced block after their prefix fields.
bool has_advanced_block(Kind k) { return k == Kind::Damage || k == Kind::Heal || k == Kind::CastSuccess; }

bool all_digits(std::string_view v) {
  if (v.empty()) return false;
  // Characters below '0' wrap to large unsigned values, so one compare rejects everything but
  // '0'-'9'.
  for (const char c : v)
    if (static_cast<unsigned>(c - '0') > 9) return false;
  return true;
}

// "-12", "7": an optional minus and digits.
bool integer_text(std::string_view v) {
  if (!v.empty() && v.front() == '-') v.remove_prefix(1);
  return all_digits(v);
}

// "-1234.56": an optional minus, digits and a decimal point with digits after it, which
// `point` requires.
bool decimal_text(std::string_view v, bool point) {
  if (!v.empty() && v.front() == '-') v.remove_prefix(1);
  const std::size_t dot = v.find('.');
  // "12" passes only without `point`; "1.5" passes either way; "1." and ".5" fail because both
  // sides of the point need digits.
  if (dot == std::string_view::npos) return !point && all_digits(v);
  return all_digits(v.substr(0, dot)) && all_digits(v.substr(dot + 1));
}

// A spell school has to read as 1 to 127; a missing or unreadable value fails.
bool school_value(std::optional<std::int64_t> v) { return v && *v >= 1 && *v <= 127; }

// Seconds after the pull start, rounded to 0.1.
double pull_seconds(std::int64_t t, std::int64_t start) { return round1(static_cast<double>(t - start) / 1000.0); }

// Nothing when the text is not present, so a hit keeps no empty source or spell name.
std::optional<std::string> optional_text(std::string_view v) {
  if (!text_present(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::size_t UnitEvents::field_count() const { return p_.spans_.size(); }
std::string_view UnitEvents::field(std::size_t i) const { return p_.field(i); }
std::string_view UnitEvents::field_or_empty(std::size_t i) const { return p_.field_or_empty(i); }

// Trash totals are kept only between pulls, once a segment is open, in a zone whose difficulty is
// known and non-zero.
bool UnitEvents::trash_applies() const {
  return !p_.pull_ && p_.trash_ && p_.facts_.zone && p_.facts_.zone->difficulty_id.value_or(0) != 0;
}

// Needs an open pull; every caller checks p_.pull_ first. The recent_players cache is tried before
// the pull's player map.
PlayerTally& UnitEvents::tally(std::string_view name) {
  OpenPull& pull = *p_.pull_;
  PlayerTally* p = pull.recent_players.find(name);
  if (!p) {
    bool added = false;
    auto& [key, value] = p_.spare_tallies_.find_or_add(pull.players, name, added);
    // A newly added entry is reset before use; an existing one keeps its totals.
    if (added) value.reset();
    pull.recent_players.remember(key, value);
    p = &value;
  }
  // Every lookup stamps the player as seen at the current line's local time.
  p->seen(p_.local_ms_);
  return *p;
}

std::optional<UnitEvents::Actor> UnitEvents::actor(std::string_view guid, std::uint32_t flags, std::string_view name,
                                                   std::optional<std::string_view> owner_hint) const {
  // Only units flagged as in the group count. Players count under their own name, and pets and
  // guardians under their owner's.
  if ((flags & unit_flags::kGroup) == 0) return std::nullopt;
  if (flags & unit_flags::kPlayer) {
    if (!text_present(name)) return std::nullopt;
    return Actor{name, false};
  }
  if ((flags & unit_flags::kPetOrGuardian) == 0) return std::nullopt;
  std::string_view owner;
  // A known owner wins over the hint from the advanced block, and is marked as heard of now.
  if (auto it = p_.facts_.pet_owner.find(guid); it != p_.facts_.pet_owner.end()) {
    owner = it->second.owner;
    it->second.seen_ms = p_.local_ms_;  // heard of; not part of the checkpoint
  } else if (owner_hint) {
    owner = *owner_hint;
  } else {
    return std::nullopt;
  }
  // The owner's GUID must already have a learned name, or the pet's event is not credited.
  auto named = p_.facts_.guid_name.find(owner);
  if (named == p_.facts_.guid_name.end()) return std::nullopt;
  return Actor{named->second, true};
}

// Example: a cast at 10000 and a tick at 11000 add 10000-11000 and remember 11000; a tick at 12300
// (1300 ms later) breaks the run and drops the remembered tick.
void UnitEvents::tick(PlayerTally& p, std::uint32_t spell, std::int64_t t) {
  const auto cast = p.last_cast.get(spell);
  const auto w = p.last_tick.get(spell) ? p.last_tick.get(spell) : cast;
  // A tick at the same millisecond as the last one (`*w == t`) adds nothing.
  if (w && *w < t && t - *w <= kTickGapMs) {
    p.add_activity({*w, t});
    p.last_tick.set(spell, t);
    return;
  }
  p.last_tick.erase(spell);
  if (cast && t - *cast > kCastMemoryMs) p.last_cast.erase(spell);
}

// A cast's block runs to the end of its line, which gives the log's block length when the line
// closes like a block (five numbers, the decimal points not required).
// Until then a line's block ends at the first place, 16 fields or more after its start, where x
// and y with a decimal point, map id, facing with a decimal point and level follow each other:
// no field before position x has a decimal point.
std::size_t UnitEvents::after_advanced_block(std::size_t at, bool cast_success) {
  // Returns where the event's own fields start. Example: a spell damage line whose block starts at
  // 11 and is 17 fields long gives 28.
  const std::size_t n = field_count();
  std::optional<std::uint32_t>& learned = p_.facts_.meta.advanced_fields;
  // Learned once per log, only from a cast success whose block is the rest of its line, 16 to 32
  // fields long, ending in five number fields.
  if (!learned && cast_success && n - at >= kMinAdvancedFields && n - at <= kMaxAdvancedFields &&
      closes_block(n, false))
    learned = static_cast<std::uint32_t>(n - at);
  std::size_t length = kUsualAdvancedFields;
  if (learned) {
    length = *learned;
  } else {
    // The first end that gives 16 or more fields and closes with decimal points wins, searched no
    // further than the line's end.
    for (std::size_t end = at + kMinAdvancedFields; end <= std::min(n, at + kMaxAdvancedFields); ++end)
      if (closes_block(end, true)) {
        length = end - at;
        break;
      }
  }
  // A line too short for the block gets `at`, so its own fields are read from where the block
  // would start.
  return n >= at + length ? at + length : at;
}

bool UnitEvents::closes_block(std::size_t end, bool decimal_points) const {
  // Callers pass `end` at least 16 fields past a start of 8 or more, so `x` never falls below
  // zero.
  const std::size_t x = end - kBlockClosingFields;
  return decimal_text(field(x), decimal_points) && decimal_text(field(x + 1), decimal_points) &&
         integer_text(field(x + 2)) && decimal_text(field(x + 3), decimal_points) && integer_text(field(x + 4));
}

// Every handler and per-line helper below is inlined into read(), which runs for nearly every
// line of logs of hundreds of megabytes: as calls, with the event passed in memory, they made
// reading a log about 3% slower than one function did.
void UnitEvents::read(std::string_view name) {
  // Fewer than the eight unit fields: counted as unknown, like an unrecognised name.
  if (field_count() < 8) {
    ++p_.unknown_events_;
    return;
  }
  const std::string_view src_guid = field(0), src_name = field(1), dst_guid = field(4), dst_name = field(5);
  const std::uint32_t src_flags = flags_field(field(2)), dst_flags = flags_field(field(6));
  // Names are learned before the event is looked up, so unknown, ignored and missed events still
  // teach player names.
  learn_name(src_guid, src_name, src_flags);
  learn_name(dst_guid, dst_name, dst_flags);

  const EventClass* found = event_classes().find(name);
  if (!found) {
    ++p_.unknown_events_;
    return;
  }
  // Misses have a kind, but nothing is done with them.
  if (found->kind == Kind::Ignored || found->kind == Kind::Missed) return;
  Event e;
  e.name = name;
  e.kind = found->kind;
  e.prefix = found->prefix;
  e.src_guid = src_guid;
  e.src_name = src_name;
  e.dst_guid = dst_guid;
  e.dst_name = dst_name;
  e.src_flags = src_flags;
  e.dst_flags = dst_flags;
  e.t = p_.local_ms_;
  // Sets the spell fields, the owner hint and e.suffix, which every handler reads its amounts
  // from.
  read_prefix_and_block(e, found->prefix_fields);

  switch (e.kind) {
    case Kind::Damage: on_damage(e); break;
    case Kind::Heal: on_heal(e); break;
    case Kind::Absorbed: on_absorbed(e); break;
    case Kind::CastStart: on_cast_start(e); break;
    case Kind::CastSuccess: on_cast_success(e); break;
    case Kind::Interrupt:
    case Kind::Dispel: on_interrupt_or_dispel(e); break;
    case Kind::AuraApplied:
    case Kind::AuraRemoved: on_aura(e); break;
    case Kind::Summon: on_summon(e); break;
    case Kind::Death: on_death(e); break;
    case Kind::Missed:
    case Kind::Ignored: break;
  }
}

[[gnu::always_inline]] inline void UnitEvents::learn_name(std::string_view guid, std::string_view unit,
                                                          std::uint32_t flags) {
  // The named_guids_ cache skips GUIDs already handled, so most lines cost only this check.
  if (!(flags & unit_flags::kPlayer) || guid.empty() || !text_present(unit) || p_.named_guids_.remembered(guid)) return;
  // An existing name for the GUID is kept, never replaced.
  if (!p_.facts_.guid_name.contains(guid)) p_.guid_name_to_change().emplace(std::string(guid), std::string(unit));
  p_.named_guids_.remember(guid);
}

[[gnu::always_inline]] inline void UnitEvents::read_prefix_and_block(Event& e, std::uint8_t prefix_fields) {
  // Spell-like prefixes: spell id at field 8 and spell name at 9; environmental events hold their
  // type at 8 until a block moves it.
  if (prefix_fields == 3) {
    e.spell_id = u32_field(field_or_empty(8));
    e.spell_name = field_or_empty(9);
  } else if (e.prefix == Prefix::Environmental) {
    e.spell_name = field_or_empty(8);
  }

  // The advanced block follows the prefix fields, or for environmental damage the unit fields.
  const bool environmental = e.prefix == Prefix::Environmental;
  // Example: SPELL_DAMAGE gives l = 11 and suffix 11; ENVIRONMENTAL_DAMAGE gives l = 8 and suffix
  // 9.
  const std::size_t l = environmental ? 8 : 8 + prefix_fields;
  e.suffix = 8 + prefix_fields;
  // A block is read only when its first field reads as a GUID.
  if (has_advanced_block(e.kind) && field_count() > l && is_guid(field(l))) {
    e.suffix = after_advanced_block(l, e.kind == Kind::CastSuccess);
    // With a block, the environmental type follows it, and the event's own fields start one later.
    if (environmental) e.spell_name = field_or_empty(e.suffix++);
    // Only a block about the source unit tells its owner, from the field after its GUID.
    if (field(l) == e.src_guid) {
      const std::string_view owner = field_or_empty(l + 1);
      e.owner_hint = owner;
      // The owner is recorded for pets and guardians with a real owner GUID that have no known
      // owner yet.
      if ((e.src_flags & unit_flags::kPetOrGuardian) && !owner.empty() && owner != kZeroGuid &&
          !p_.facts_.pet_owner.contains(e.src_guid))
        p_.pet_owner_to_change().emplace(std::string(e.src_guid), PetOwner{std::string(owner), p_.local_ms_});
    }
  }
}

[[gnu::always_inline]] inline void UnitEvents::on_damage(const Event& e) {
  const std::size_t n = field_count(), s = e.suffix;
  // Example: own fields 5000, 4800, 300, 4 give s+3 = 4 as the school with 300 at s+2, so overkill
  // is 300 and effective 4700; 5000, -1, 4, 0 give overkill -1, clamped to 0.
  const std::int64_t amount = amount_field(field_or_empty(s));
  std::int64_t overkill = 0;
  // With ten own fields or more, the overkill may sit one field later; when s+2 and s+3 could both
  // be schools, a "nil" or "1" at s+6 picks the earlier place.
  if (n >= s + 10) {
    const bool base_amount = school_value(int_field(field(s + 3))) &&
                             (!school_value(int_field(field(s + 2))) || (field(s + 6) != "nil" && field(s + 6) != "1"));
    overkill = amount_field(field(base_amount ? s + 2 : s + 1));
  } else if (n >= s + 2) {
    overkill = amount_field(field(s + 1));
  }
  overkill = std::max<std::int64_t>(overkill, 0);
  const std::int64_t effective = std::max<std::int64_t>(sat_sub(amount, overkill), 0);

  // Damage to anything not in the group or friendly is damage done; damage to a group player
  // during a pull is damage taken. Other events count as neither.
  if ((e.dst_flags & unit_flags::kGroupOrFriendly) == 0) damage_done(e, effective);
  if (unit_flags::group_player(e.dst_flags) && p_.pull_) damage_taken(e, amount, overkill);
}

[[gnu::always_inline]] inline void UnitEvents::damage_done(const Event& e, std::int64_t effective) {
  const auto a = actor(e.src_guid, e.src_flags, e.src_name, e.owner_hint);
  if (!a) return;
  const std::int64_t t = e.t;
  if (p_.pull_) {
    OpenPull& pull = *p_.pull_;
    // The recent_targets cache is tried before the pull's target map; a new target takes the NPC
    // id from its GUID.
    TargetTally* target = pull.recent_targets.find(e.dst_name);
    if (!target) {
      auto it = pull.targets.find(e.dst_name);
      if (it == pull.targets.end())
        it = pull.targets.emplace(std::string(e.dst_name), TargetTally{std::string(e.dst_name), npc_id_of(e.dst_guid)})
                 .first;
      target = &it->second;
      pull.recent_targets.remember(it->first, *target);
    }
    target->damage_taken = sat_add(target->damage_taken, effective);
    PlayerTally& p = tally(a->name);
    p.damage = sat_add(p.damage, effective);
    // Boss damage counts only when the target's name equals the pull's encounter name.
    if (e.dst_name == p_.pull_->encounter) p.boss_damage = sat_add(p.boss_damage, effective);
    if (a->via_pet) {
      // Pet damage is credited to the owner without adding activity; it only records up to eight
      // pet names.
      if (text_present(e.src_name) && p.pets.size() < kMaxDamagePets && !p.pets.contains(e.src_name))
        p.pets.emplace(e.src_name);
    } else if (e.prefix == Prefix::Periodic && e.spell_id) {
      tick(p, *e.spell_id, t);
    } else if (e.prefix == Prefix::Swing) {
      // Each swing updates the last swing time, even when the gap is too long to join a span.
      if (p.last_swing_ms && t - *p.last_swing_ms < kSwingGapMs) p.add_activity({*p.last_swing_ms, t});
      p.last_swing_ms = t;
    }
  } else if (p_.facts_.zone && p_.facts_.zone->difficulty_id.value_or(0) != 0) {
    // The first damage done between pulls in such a zone opens the trash segment, with
    // begin_busy() called before it exists.
    if (!p_.trash_) {
      p_.begin_busy();
      p_.trash_.emplace();
      p_.trash_->start_local_ms = t;
      p_.trash_->start_utc_ms = p_.utc_ms_;
    }
    p_.trash_->last_local_ms = t;
    p_.trash_->last_utc_ms = p_.utc_ms_;
    TrashTally& tt = find_or_add(p_.trash_->players, a->name);
    tt.damage = sat_add(tt.damage, effective);
    p_.trash_->group_damage = sat_add(p_.trash_->group_damage, effective);
  }
}

// Damage taken uses the full amount, overkill included, unlike damage done.
[[gnu::always_inline]] inline void UnitEvents::damage_taken(const Event& e, std::int64_t amount, std::int64_t overkill) {
  PlayerTally& p = tally(e.dst_name);
  if (p.guid.empty()) p.guid = std::string(e.dst_guid);
  p.damage_taken = sat_add(p.damage_taken, amount);
  if (e.spell_id && p_.data_.avoidable.contains(*e.spell_id)) p.avoidable_taken = sat_add(p.avoidable_taken, amount);
  // Abilities are keyed by spell id, else by the melee or other key, and named once when their
  // entry is made.
  const std::uint32_t key = e.spell_id ? *e.spell_id : e.prefix == Prefix::Swing ? kMeleeKey : kOtherKey;
  auto [entry, created] = p.taken_by_ability.try_emplace(key);
  if (created)
    entry->second.name = text_present(e.spell_name)    ? std::string(e.spell_name)
                         : e.prefix == Prefix::Swing ? std::string("Melee")
                                                     : std::string(e.name);
  entry->second.amount = sat_add(entry->second.amount, amount);
  ++entry->second.hits;
  LastHit hit;
  // Hit times are seconds after the pull start; with a pull start of 0, 12345 ms gives 12.3.
  hit.t = pull_seconds(e.t, p_.pull_->start_local_ms);
  hit.source = optional_text(e.src_name);
  hit.spell_id = e.spell_id;
  hit.spell = optional_text(e.spell_name);
  hit.amount = amount;
  // Overkill is kept only when at least 1.
  if (overkill >= 1) hit.overkill = overkill;
  p.recent_hits.push(std::move(hit));
}

// Overheal sits at s+2 with five own fields or more, else at s+1; the result is clamped so
// effective healing never goes below zero.
[[gnu::always_inline]] inline void UnitEvents::on_heal(const Event& e) {
  const std::size_t n = field_count(), s = e.suffix;
  const std::int64_t amount = amount_field(field_or_empty(s));
  std::int64_t overheal = 0;
  if (n >= s + 5) overheal = amount_field(field(s + 2));
  else if (n >= s + 2) overheal = amount_field(field(s + 1));
  overheal = std::max<std::int64_t>(overheal, 0);
  const std::int64_t effective = std::max<std::int64_t>(sat_sub(amount, overheal), 0);
  const auto a = actor(e.src_guid, e.src_flags, e.src_name, e.owner_hint);
  if (!a) return;
  if (p_.pull_) {
    PlayerTally& p = tally(a->name);
    p.healing = sat_add(p.healing, effective);
    p.overheal = sat_add(p.overheal, overheal);
    if (e.prefix == Prefix::Periodic && e.spell_id && !a->via_pet) tick(p, *e.spell_id, e.t);
  } else if (trash_applies()) {
    TrashTally& tt = find_or_add(p_.trash_->players, a->name);
    tt.healing = sat_add(tt.healing, effective);
  }
}

// The absorbed attack was a swing (absorber from field 8) or a spell (fields 8-10 first).
[[gnu::always_inline]] inline void UnitEvents::on_absorbed(const Event&) {
  const std::size_t n = field_count();
  // Example: a swing absorb reads the absorber from field 8 and the amount from 15; a spell absorb
  // reads them from 11 and 18.
  const std::size_t at = n > 8 && is_guid(field(8)) ? 8 : 11;
  if (!p_.pull_ || n <= at + 2) return;
  // A missing amount or one below 1 adds nothing.
  const std::int64_t amount = amount_field(field_or_empty(at + 7));
  if (amount < 1) return;
  if (auto a = actor(field(at), flags_field(field(at + 2)), field(at + 1), std::nullopt)) {
    PlayerTally& p = tally(a->name);
    p.absorbs = sat_add(p.absorbs, amount);
  }
}

[[gnu::always_inline]] inline void UnitEvents::on_cast_start(const Event& e) {
  // A newer cast start replaces the pending one; a start without a spell id can match no success.
  if (unit_flags::group_player(e.src_flags) && p_.pull_)
    tally(e.src_name).pending_cast = PendingCast{e.spell_id.has_value(), e.spell_id.value_or(0), e.t};
}

[[gnu::always_inline]] inline void UnitEvents::on_cast_success(const Event& e) {
  if (!unit_flags::group_player(e.src_flags)) return;
  if (p_.pull_) {
    const std::int64_t t = e.t;
    const std::optional<std::uint32_t>& spell_id = e.spell_id;
    PlayerTally& p = tally(e.src_name);
    if (p.guid.empty()) p.guid = std::string(e.src_guid);
    ++p.casts;
    if (spell_id && *spell_id == p_.data_.feign_death_id) p.feign_ms = t;
    std::int64_t start = t;
    // The pending start is used only for the same spell, not after the success, and less than
    // 10001 ms before it. Example: start 2000, success 4500 give 2000-4500.
    if (const auto& pending = p.pending_cast; pending && pending->has_spell && spell_id &&
                                               pending->spell_id == *spell_id && pending->at_ms <= t &&
                                               t - pending->at_ms < kCastStartWindowMs)
      start = pending->at_ms;
    p.add_activity({start, std::max(start + kMinCastMs, t)});
    // Every success clears the pending cast, matched or not.
    p.pending_cast.reset();
    if (spell_id) {
      p.last_cast.set(*spell_id, t);
      if (auto c = p_.data_.consumables.find(*spell_id); c != p_.data_.consumables.end()) {
        auto used = p.consumables_used.find(c->second);
        if (used == p.consumables_used.end()) used = p.consumables_used.emplace(c->second, 0).first;
        ++used->second;
      }
    }
  } else if (trash_applies()) {
    ++find_or_add(p_.trash_->players, e.src_name).casts;
  }
}

[[gnu::always_inline]] inline void UnitEvents::on_interrupt_or_dispel(const Event& e) {
  if (!p_.pull_) return;
  if (auto a = actor(e.src_guid, e.src_flags, e.src_name, std::nullopt)) {
    PlayerTally& p = tally(a->name);
    // Pets count for their owner only through a known owner; these events carry no advanced block
    // to hint one.
    ++(e.kind == Kind::Interrupt ? p.interrupts : p.dispels);
  }
}

// Buffs only: the aura type is "BUFF" or missing.
[[gnu::always_inline]] inline void UnitEvents::on_aura(const Event& e) {
  // Only buffs on group players with a spell id are kept.
  if (!unit_flags::group_player(e.dst_flags) || !e.spell_id) return;
  const std::string_view type = field_or_empty(e.suffix);
  if (type != "BUFF" && !type.empty()) return;
  const std::uint32_t spell = *e.spell_id;
  auto it = p_.facts_.auras.find(e.dst_name);
  if (e.kind == Kind::AuraApplied) {
    // A buff already listed, or a full list of 96, changes nothing; AURA_REFRESH therefore adds
    // only spells not yet listed.
    const bool unchanged = it != p_.facts_.auras.end() &&
                           (it->second.size() >= kMaxAurasPerPlayer ||
                            std::find(it->second.begin(), it->second.end(), spell) != it->second.end());
    // A player without an entry gets one through auras_to_change().
    if (!unchanged) find_or_add(p_.auras_to_change(e.dst_name), e.dst_name).push_back(spell);
  } else if (it != p_.facts_.auras.end() && std::find(it->second.begin(), it->second.end(), spell) != it->second.end()) {
    p_.auras_to_change(e.dst_name);
    std::erase(it->second, spell);
  }
}

[[gnu::always_inline]] inline void UnitEvents::on_summon(const Event& e) {
  if (!unit_flags::group_player(e.src_flags) || e.dst_guid.empty()) return;
  // A new or changed owner is written with the current time; the same owner only refreshes
  // seen_ms.
  if (auto it = p_.facts_.pet_owner.find(e.dst_guid); it == p_.facts_.pet_owner.end() || it->second.owner != e.src_guid)
    p_.pet_owner_to_change().insert_or_assign(std::string(e.dst_guid), PetOwner{std::string(e.src_guid), p_.local_ms_});
  else
    it->second.seen_ms = p_.local_ms_;
  if (p_.pull_) tally(e.src_name).pets.emplace(e.dst_name);
}

[[gnu::always_inline]] inline void UnitEvents::on_death(const Event& e) {
  const std::string_view dst_name = e.dst_name;
  if (unit_flags::group_player(e.dst_flags)) {
    // A group player's death clears their buffs, whether the pull counts it or not.
    if (auto it = p_.facts_.auras.find(dst_name); it != p_.facts_.auras.end() && !it->second.empty()) {
      p_.auras_to_change(dst_name);
      it->second.clear();  // the entry stays, with its storage, for the player's next buffs
    }
    if (p_.pull_) {
      const auto it = p_.pull_->players.find(dst_name);
      const bool feigned =
          it != p_.pull_->players.end() && it->second.feign_ms && e.t - *it->second.feign_ms < kFeignWindowMs;
      if (feigned) return;
      PlayerTally& p = tally(dst_name);
      Death d;
      d.t = pull_seconds(e.t, p_.pull_->start_local_ms);
      // Last hits go oldest first. The newest becomes the killing blow when it came at most 5.0 s
      // before the death: a death at 93.4 s and a hit at 90.1 s differ by 33 tenths.
      d.last_hits = p.recent_hits.oldest_first();
      // Compared in whole tenths: both times are already rounded to 0.1 s.
      if (const LastHit* newest = p.recent_hits.newest();
          newest && std::llround(d.t * 10) - std::llround(newest->t * 10) <= 50)
        d.killing_blow = *newest;
      p.recent_hits.clear();
      p.deaths.push_back(std::move(d));
    } else if (trash_applies()) {
      ++find_or_add(p_.trash_->players, dst_name).deaths;
    }
  } else if (e.dst_flags & unit_flags::kPetOrGuardian) {
    // A dead pet or guardian loses its owner record, but only when one is known.
    if (p_.facts_.pet_owner.contains(e.dst_guid)) {
      TextMap<PetOwner>& owners = p_.pet_owner_to_change();
      owners.erase(owners.find(e.dst_guid));
    }
  }
}

}  // namespace lk
