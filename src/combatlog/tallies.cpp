#include "combatlog/tallies.h"

#include <algorithm>

namespace lk {

void RecentHits::push(LastHit hit) {
  if (count_ == kCapacity) {
    hits_[start_] = std::move(hit);
    start_ = (start_ + 1) % kCapacity;
  } else {
    hits_[(start_ + count_) % kCapacity] = std::move(hit);
    ++count_;
  }
}

std::vector<LastHit> RecentHits::oldest_first() const {
  std::vector<LastHit> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(hits_[(start_ + i) % kCapacity]);
  return out;
}

std::optional<std::int64_t> SpellTimes::get(std::uint32_t spell) const {
  for (const auto& [id, t] : entries_)
    if (id == spell) return t;
  return std::nullopt;
}

void SpellTimes::set(std::uint32_t spell, std::int64_t t) {
  for (auto& [id, old] : entries_)
    if (id == spell) {
      old = t;
      return;
    }
  entries_.emplace_back(spell, t);
}

void SpellTimes::erase(std::uint32_t spell) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == spell; });
}

void PlayerTally::seen(std::int64_t t) {
  if (!first_seen_ms) first_seen_ms = t;
  if (!last_seen_ms || t > *last_seen_ms) last_seen_ms = t;
}

void PlayerTally::reset() {
  // Every member, cleared in place so lists keep their storage.
  guid.clear();
  damage = boss_damage = healing = overheal = absorbs = damage_taken = avoidable_taken = 0;
  casts = interrupts = dispels = 0;
  first_seen_ms.reset();
  last_seen_ms.reset();
  activity.clear();
  last_swing_ms.reset();
  pending_cast.reset();
  last_tick.clear();
  last_cast.clear();
  feign_ms.reset();
  pets.clear();
  consumables_used.clear();
  taken_by_ability.clear();
  recent_hits.clear();
  deaths.clear();
}

void PlayerTally::add_activity(Interval i) {
  if (i.end <= i.start) return;  // adds no time once clipped
  if (!activity.empty()) {
    Interval& last = activity.back();
    if (i.start >= last.start && i.start <= last.end) {
      last.end = std::max(last.end, i.end);
      return;
    }
  }
  activity.push_back(i);
}

}  // namespace lk
