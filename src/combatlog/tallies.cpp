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
  std::string kept_guid = std::move(guid);
  std::vector<Interval> kept_activity = std::move(activity);
  SpellTimes kept_ticks = std::move(last_tick), kept_casts = std::move(last_cast);
  *this = PlayerTally{};
  kept_guid.clear();
  kept_activity.clear();
  kept_ticks.clear();
  kept_casts.clear();
  guid = std::move(kept_guid);
  activity = std::move(kept_activity);
  last_tick = std::move(kept_ticks);
  last_cast = std::move(kept_casts);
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
