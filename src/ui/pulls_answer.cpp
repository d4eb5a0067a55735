#include "ui/pulls_answer.h"

#include <algorithm>
#include <cstdint>

#include "combatlog/raid_instances.h"
#include "game/own_characters.h"

namespace lk {
namespace {

// Json keeps its members sorted, so the copy lists them in ascending order.
OrderedJson ordered(const Json& j) {
  if (j.is_object()) {
    OrderedJson o = OrderedJson::object();
    for (const auto& [name, value] : j.items()) o[name] = ordered(value);
    return o;
  }
  if (j.is_array()) {
    OrderedJson a = OrderedJson::array();
    for (const Json& value : j) a.push_back(ordered(value));
    return a;
  }
  switch (j.type()) {
    case Json::value_t::string:
      return j.get<std::string>();
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case Json::value_t::number_float:
      return j.get<double>();
    default:
      return nullptr;
  }
}

const Json& member(const Json& j, const char* name) {
  static const Json none;
  const auto it = j.find(name);
  return it == j.end() ? none : *it;
}

// The store hands over pulls in its form (combatlog/pull_store.h); a time of another type
// counts as 0 rather than ending the answer.
std::int64_t ms(const Json& pull, const char* name) {
  const Json& v = member(pull, name);
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

// Whether `start` comes more than kEveningGapMs after `end`, for any two times.
bool after_the_gap(std::int64_t start, std::int64_t end) {
  return start > end && static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end) >
                            static_cast<std::uint64_t>(kEveningGapMs);
}

// What tells one instance from another within an evening: its id, else its zone's name.
Json instance_of(const Json& pull) {
  const Json& id = member(pull, "instance_id");
  return id.is_null() ? Json::array({nullptr, member(pull, "zone")}) : Json::array({id, nullptr});
}

// The zone's name as the log gave it, else the raid's by its id (a log turned on inside it).
Json zone_of(const Json& pull) {
  const Json& zone = member(pull, "zone");
  if (zone.is_string()) return zone;
  const Json& id = member(pull, "instance_id");
  if (id.is_number_integer())
    if (auto name = raid_instance_name(id.get<std::int64_t>())) return std::string(*name);
  return nullptr;
}

Json difficulty_of(const Json& pull) {
  const Json& id = member(pull, "difficulty_id");
  if (id.is_number_integer())
    if (auto name = raid_difficulty_name(id.get<std::int64_t>())) return std::string(*name);
  return nullptr;
}

void mark_own(Json& pull, const std::vector<std::string>& own) {
  Json& players = pull["players"];
  if (!players.is_array()) return;
  for (Json& player : players) {
    if (!player.is_object()) continue;
    const Json& name = member(player, "name");
    player["mine"] = name.is_string() && std::any_of(own.begin(), own.end(), [&](const std::string& c) {
                       return same_character(name.get<std::string>(), c);
                     });
  }
}

}  // namespace

OrderedJson pulls_answer(std::vector<Json> kept, const std::vector<std::string>& own) {
  for (Json& pull : kept) {
    mark_own(pull, own);
    pull["difficulty"] = difficulty_of(pull);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Json& a, const Json& b) { return ms(a, "started_ms") < ms(b, "started_ms"); });
  // Oldest first while grouping; each list is turned round at the end.
  Json evenings = Json::array();
  std::int64_t evening_end = 0;
  for (const Json& pull : kept) {
    if (evenings.empty() || after_the_gap(ms(pull, "started_ms"), evening_end)) {
      evenings.push_back({{"started_ms", pull["started_ms"]}, {"instances", Json::array()}});
      evening_end = ms(pull, "ended_ms");
    }
    evening_end = std::max(evening_end, ms(pull, "ended_ms"));
    Json& evening = evenings.back();
    evening["ended_ms"] = evening_end;
    Json& instances = evening["instances"];
    const Json which = instance_of(pull);
    auto it = std::find_if(instances.begin(), instances.end(), [&](const Json& i) { return instance_of(i) == which; });
    if (it == instances.end()) {
      instances.push_back({{"instance_id", which[0]}, {"zone", nullptr}, {"pulls", Json::array()}});
      it = instances.end() - 1;
    }
    if ((*it)["zone"].is_null()) (*it)["zone"] = zone_of(pull);
    (*it)["pulls"].push_back(pull);
    // The instance played last comes first: moved to the end while oldest first.
    std::rotate(it, it + 1, instances.end());
  }
  for (Json& evening : evenings) {
    Json& instances = evening["instances"];
    for (Json& instance : instances) std::reverse(instance["pulls"].begin(), instance["pulls"].end());
    std::reverse(instances.begin(), instances.end());
  }
  std::reverse(evenings.begin(), evenings.end());
  return ordered(Json{{"evenings", std::move(evenings)}});
}

}  // namespace lk
