// The running figures of a combat log while it is read: the boss pull in progress with a
// tally per player and per enemy, and the trash segment between pulls. The parser writes
// them line by line; close_pull and close_trash turn them into fixed summaries.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "combatlog/fields.h"
#include "core/state.h"

namespace lk {

// Hash maps keyed by text that can be searched with a string_view, so looking up a name
// from a line allocates nothing.
// The hash mixes eight bytes at a time: names and GUIDs are short and hashed on every line.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    if (n > 0 && s.size() >= 8) {
      std::memcpy(&tail, s.data() + s.size() - 8, 8);  // the last eight bytes, some already mixed in
    } else {
      for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
// Key equality that also takes a string_view, compared in place.
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return same_text(a, b); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, TextEqual>;

// Remembers, for a map that never loses a key, some of the short keys found in it, so looking
// one up again costs one compare instead of a search. Keys longer than 31 bytes are not kept.
class KnownKeys {
 public:
  bool remembered(std::string_view key) const {
    const Slot& s = slots_[slot_of(key)];
    return s.size != 0 && same_text({s.text, s.size}, key);
  }
  void remember(std::string_view key) {
    if (key.size() > sizeof(Slot::text)) return;
    Slot& s = slots_[slot_of(key)];
    s.size = static_cast<std::uint8_t>(key.size());
    std::memcpy(s.text, key.data(), key.size());
  }

 private:
  struct Slot {
    std::uint8_t size = 0;
    char text[31];
  };
  // From the last eight bytes, which tell GUIDs apart.
  static std::size_t slot_of(std::string_view key) {
    std::uint64_t w = key.size();
    if (key.size() >= 8) std::memcpy(&w, key.data() + key.size() - 8, 8);
    return static_cast<std::size_t>((w * 0x9E3779B97F4A7C15ull) >> 56);
  }
  std::array<Slot, 256> slots_{};
};

// Some of the entries last found by key in a TextMap whose entries stay where they are until
// it is emptied, so finding one again costs one compare instead of a search: lines name the
// same few players and enemies again and again. Kept beside its map and dropped with it; a
// copy remembers none.
template <class V>
class RecentEntries {
 public:
  RecentEntries() = default;
  RecentEntries(const RecentEntries&) {}
  RecentEntries& operator=(const RecentEntries&) {
    forget();
    return *this;
  }

  V* find(std::string_view key) const {
    const Slot& s = slots_[slot_of(key)];
    return s.value && same_text(*s.key, key) ? s.value : nullptr;
  }
  void remember(const std::string& key, V& value) { slots_[slot_of(key)] = {&key, &value}; }
  void forget() { slots_ = {}; }

 private:
  struct Slot {
    const std::string* key = nullptr;
    V* value = nullptr;
  };
  // From the length and the first and last eight bytes: names of one realm share their ends.
  static std::size_t slot_of(std::string_view key) {
    std::uint64_t w = key.size();
    if (key.size() >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, key.data(), 8);
      std::memcpy(&tail, key.data() + key.size() - 8, 8);
      w ^= head * 0xBF58476D1CE4E5B9ull ^ tail;
    } else {
      for (std::size_t i = 0; i < key.size(); ++i)
        w ^= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i + 8);
    }
    return static_cast<std::size_t>((w * 0x9E3779B97F4A7C15ull) >> 58);
  }
  std::array<Slot, 64> slots_{};
};

// The entry for `key`, value-initialised when new; copies the key only then.
template <class V>
V& find_or_add(TextMap<V>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.try_emplace(std::string(key)).first;
  return it->second;
}

// Nodes of emptied TextMaps kept for new entries, so a map filled and emptied pull after pull
// stops allocating once it has been as large as it gets. A reused entry keeps its old value
// (and the storage in it) for the caller to reset.
template <class V>
class SpareNodes {
 public:
  static constexpr std::size_t kMaxKept = 64;

  // The entry for `key`, key and value; `added` tells whether it is new.
  typename TextMap<V>::value_type& find_or_add(TextMap<V>& map, std::string_view key, bool& added) {
    auto it = map.find(key);
    added = it == map.end();
    if (!added) return *it;
    if (nodes_.empty()) return *map.try_emplace(std::string(key)).first;
    auto node = std::move(nodes_.back());
    nodes_.pop_back();
    node.key().assign(key);
    return *map.insert(std::move(node)).position;
  }
  // Empties `map`, keeping its nodes up to the limit.
  void take_all(TextMap<V>& map) {
    while (!map.empty() && nodes_.size() < kMaxKept) nodes_.push_back(map.extract(map.begin()));
    map.clear();
  }

 private:
  std::vector<typename TextMap<V>::node_type> nodes_;
};

// Buff spell ids of one player, at most 96, in no particular order.
using AuraSet = std::vector<std::uint32_t>;
using AuraMap = TextMap<AuraSet>;

// The players' buff sets as they were at some earlier moment, kept as the old sets of just
// the players whose sets changed since then: everyone else's set is the same now as then.
// An empty set is the same as none.
class AurasThen {
 public:
  // Called before `name`'s set in `now` changes.
  void before_change(std::string_view name, const AuraMap& now) {
    bool added = false;
    AuraSet& then = spare_.find_or_add(then_, name, added).second;
    if (!added) return;
    const auto it = now.find(name);
    if (it == now.end()) then.clear();
    else then.assign(it->second.begin(), it->second.end());
  }
  // `name`'s set then, null when there was none.
  const AuraSet* find(std::string_view name, const AuraMap& now) const {
    if (const auto then = then_.find(name); then != then_.end()) return &then->second;
    const auto it = now.find(name);
    return it == now.end() ? nullptr : &it->second;
  }
  // Calls `take(name, set)` for every player's set then.
  template <class Take>
  void for_each(const AuraMap& now, Take take) const {
    for (const auto& [name, set] : now)
      if (!then_.contains(name)) take(name, set);
    for (const auto& [name, set] : then_) take(name, set);
  }
  // From now on "then" is now; the storage is kept.
  void clear() { spare_.take_all(then_); }

 private:
  AuraMap then_;
  SpareNodes<AuraSet> spare_;
};

// Sums of figures from the log saturate instead of overflowing.
inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// round(x * 10) / 10 with halves away from zero; anything not finite gives 0.
double round1(double x);

struct GearItem {
  std::uint8_t slot = 0;  // 1-based position in the gear list
  std::uint32_t item_id = 0;
  std::optional<std::uint32_t> ilvl;
  std::optional<std::uint32_t> enchant;
  std::vector<std::uint32_t> gems;
  bool operator==(const GearItem&) const = default;
};

struct CombatantInfo {
  std::optional<std::uint32_t> spec_id;
  std::optional<std::string> talents;
  std::vector<GearItem> gear;
  std::vector<std::uint32_t> auras;
  bool operator==(const CombatantInfo&) const = default;
};

struct LastHit {
  double t = 0;  // seconds after the pull start, rounded to 0.1
  std::optional<std::string> source;
  std::optional<std::uint32_t> spell_id;
  std::optional<std::string> spell;
  std::int64_t amount = 0;
  std::optional<std::int64_t> overkill;  // only when at least 1
  bool operator==(const LastHit&) const = default;
};

struct Death {
  double t = 0;
  std::optional<LastHit> killing_blow;
  std::vector<LastHit> last_hits;  // oldest first
  bool operator==(const Death&) const = default;
};

struct Interval {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Interval&) const = default;
};

struct PendingCast {
  bool has_spell = false;
  std::uint32_t spell_id = 0;
  std::int64_t at_ms = 0;
  bool operator==(const PendingCast&) const = default;
};

struct AbilityTaken {
  std::string name;
  std::int64_t amount = 0;
  std::uint32_t hits = 0;
  bool operator==(const AbilityTaken&) const = default;
};

// The last few hits a player took, oldest dropped first.
class RecentHits {
 public:
  static constexpr std::size_t kCapacity = 5;
  void push(LastHit hit);
  std::vector<LastHit> oldest_first() const;
  const LastHit* newest() const { return count_ ? &hits_[(start_ + count_ - 1) % kCapacity] : nullptr; }
  void clear() { start_ = count_ = 0; }
  bool operator==(const RecentHits& o) const { return oldest_first() == o.oldest_first(); }

 private:
  std::array<LastHit, kCapacity> hits_;
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};

// A small spell-id to time map; players use a few dozen spells per pull.
class SpellTimes {
 public:
  std::optional<std::int64_t> get(std::uint32_t spell) const;
  void set(std::uint32_t spell, std::int64_t t);
  void erase(std::uint32_t spell);
  void clear() { entries_.clear(); }
  bool operator==(const SpellTimes&) const = default;

 private:
  std::vector<std::pair<std::uint32_t, std::int64_t>> entries_;
};

// One player's figures within one pull. Times are local milliseconds.
struct PlayerTally {
  std::string guid;
  std::int64_t damage = 0, boss_damage = 0, healing = 0, overheal = 0, absorbs = 0, damage_taken = 0,
               avoidable_taken = 0;
  std::uint32_t casts = 0, interrupts = 0, dispels = 0;
  std::optional<std::int64_t> first_seen_ms, last_seen_ms;
  std::vector<Interval> activity;
  std::optional<std::int64_t> last_swing_ms;
  std::optional<PendingCast> pending_cast;
  SpellTimes last_tick, last_cast;
  std::optional<std::int64_t> feign_ms;
  std::set<std::string, std::less<>> pets;
  std::map<std::string, std::uint32_t, std::less<>> consumables_used;
  std::map<std::uint32_t, AbilityTaken> taken_by_ability;
  RecentHits recent_hits;
  std::vector<Death> deaths;

  void seen(std::int64_t t);
  // Back to a new tally, keeping the storage it can for another player's use. A member added
  // here is added to reset() too.
  void reset();
  bool operator==(const PlayerTally&) const = default;
  // Adds an active interval; one that overlaps the previous one is merged into it at once,
  // which keeps long pulls small without changing the merged total.
  void add_activity(Interval i);
};

struct TargetTally {
  std::string name;
  std::optional<std::uint32_t> npc_id;
  std::int64_t damage_taken = 0;
};

struct OpenPull {
  std::uint32_t encounter_id = 0;
  std::string encounter;
  std::optional<std::uint32_t> difficulty_id;
  std::optional<std::uint32_t> group_size;
  Zone zone;
  std::int64_t start_local_ms = 0;
  std::int64_t start_utc_ms = 0;
  TextMap<PlayerTally> players;
  TextMap<TargetTally> targets;
  RecentEntries<PlayerTally> recent_players;
  RecentEntries<TargetTally> recent_targets;
  TextMap<CombatantInfo> combatants;  // by player GUID
  AurasThen auras_at_start;
};

struct TrashTally {
  std::int64_t damage = 0;
  std::int64_t healing = 0;
  std::uint32_t casts = 0;
  std::uint32_t deaths = 0;
};

struct TrashSegment {
  std::int64_t start_local_ms = 0, start_utc_ms = 0;
  std::int64_t last_local_ms = 0, last_utc_ms = 0;
  std::int64_t group_damage = 0;
  TextMap<TrashTally> players;
};

}  // namespace lk
