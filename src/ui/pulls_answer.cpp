#include "ui/pulls_answer.h"

#include <algorithm>
#include <cstdint>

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

std::int64_t ms(const Json& pull, const char* name) { return pull[name].get<std::int64_t>(); }

// What tells one instance from another within an evening: its id, else its zone's name.
Json instance_of(const Json& pull) {
  const Json id = pull.value("instance_id", Json());
  return id.is_null() ? Json::array({nullptr, pull.value("zone", Json())}) : Json::array({id, nullptr});
}

void mark_own(Json& pull, const std::vector<std::string>& own) {
  Json& players = pull["players"];
  if (!players.is_array()) return;
  for (Json& player : players) {
    const std::string name = player.value("name", "");
    player["mine"] = std::any_of(own.begin(), own.end(), [&](const std::string& c) { return same_character(name, c); });
  }
}

}  // namespace

OrderedJson pulls_answer(std::vector<Json> kept, const std::vector<std::string>& own) {
  for (Json& pull : kept) mark_own(pull, own);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Json& a, const Json& b) { return ms(a, "started_ms") < ms(b, "started_ms"); });
  // Oldest first while grouping; each list is turned round at the end.
  Json evenings = Json::array();
  std::int64_t evening_end = 0;
  for (const Json& pull : kept) {
    if (evenings.empty() || ms(pull, "started_ms") - evening_end > kEveningGapMs) {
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
    if ((*it)["zone"].is_null()) (*it)["zone"] = pull.value("zone", Json());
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
