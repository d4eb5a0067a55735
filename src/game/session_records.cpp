#include "game/session_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <fmt/format.h>

#include "core/json_fields.h"
#include "game/addon_fields.h"
#include "game/character_records.h"

namespace lk {
namespace {

const Json kNull;

std::string_view upload_column_name(std::string_view column) {
  if (column == "specIcon") return "spec_icon";
  if (column == "taken") return "damage_taken";
  if (column == "avoidable") return "avoidable_taken";
  if (column == "diedAt") return "died_at_s";
  return column;
}

// A decimal number as people write it: 12, -1.5, .5, 5., 2e-3. No inf, nan or hexadecimal.
bool is_decimal_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

Json meter_value(std::string_view piece) {
  if (auto n = read_decimal(piece)) return *n;
  if (!is_decimal_number(piece)) return std::string(piece);
  if (piece.front() == '+') piece.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), d);
  // Out of range is either an overflow (not finite) or an underflow towards zero.
  if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(piece).c_str(), nullptr);
  if (!std::isfinite(d)) return nullptr;
  return d;
}

std::vector<std::string> meter_columns(const Json& db) {
  auto text = text_value(member(db, "meterCols"));
  std::vector<std::string> out;
  for (std::string_view name : split_all(text ? *text : kDefaultMeterColumns, ',')) out.emplace_back(name);
  return out;
}

Json meter_object(const Json& meter, const std::vector<std::string>& columns) {
  // Highest damage first; equal damage (a missing or non-integer one counts as 0) keeps the
  // players' key order.
  std::vector<std::tuple<std::int64_t, std::size_t, Json>> ranked;
  if (const Json* rows = member(meter, "players"); rows != nullptr && rows->is_object())
    for (const auto& [name, row] : rows->items()) {
      if (!row.is_string()) continue;
      Json player = meter_player(name, row.get_ref<const std::string&>(), columns);
      auto damage = player.find("damage");
      const std::int64_t d = damage != player.end() && damage->is_number_integer() ? damage->get<std::int64_t>() : 0;
      ranked.emplace_back(d, ranked.size(), std::move(player));
    }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
  });
  Json players = Json::array();
  for (auto& entry : ranked) players.push_back(std::move(std::get<2>(entry)));
  return {
      {"session_name", text_field(meter, "sessionName")},
      {"duration", number_field(meter, "duration")},
      {"read_at", time_field(meter, "readAt")},
      {"players", std::move(players)},
  };
}

// Whole minutes, rounded down also before 1970.
std::int64_t floor_minutes(std::int64_t seconds) {
  std::int64_t q = seconds / 60;
  if (seconds % 60 < 0) --q;
  return q;
}

Json pull_object(const Json& e, const Json* gear_sets, const std::vector<std::string>& columns) {
  const std::int64_t encounter = int_value(member(e, "encounterID")).value_or(0);
  // The key ties loot to the pull on the website, so only a whole number of seconds makes one.
  const Json* server_start_value = member(e, "serverStartedAt");
  const auto server_start = server_start_value != nullptr ? json_to_i64(*server_start_value) : std::nullopt;
  Json pull_key = nullptr;
  if (server_start)
    pull_key = fmt::format("p:{}:{}:{}", encounter, int_value(member(e, "difficultyID")).value_or(0),
                           floor_minutes(*server_start));

  Json roster = Json::array();
  for (const auto& [n, name] : numbered_entries(member(e, "roster")))
    if (name->is_string()) roster.push_back(*name);
  Json auras = Json::array();
  for (const auto& [n, aura] : numbered_entries(member(e, "auras")))
    if (aura->is_number_integer()) auras.push_back(*aura);
  const Json* gear = nullptr;
  if (auto ref = text_value(member(e, "gearRef"))) gear = member(gear_sets, *ref);
  const Json* meter = member(e, "meter");

  return {
      {"pull_key", std::move(pull_key)},
      {"encounter_id", encounter},
      {"encounter", text_field(e, "name")},
      {"difficulty_id", int_field(e, "difficultyID")},
      {"group_size", int_field(e, "groupSize")},
      {"started_at", time_field(e, "startedAt")},
      {"server_started_at", int_field(e, "serverStartedAt")},
      {"server_ended_at", int_field(e, "serverEndedAt")},
      {"duration_s", double_field(e, "duration")},
      {"success", is_true(member(e, "success"))},
      {"boss_kill", is_true(member(e, "bossKill"))},
      {"partial", is_true(member(e, "partial"))},
      {"roster", std::move(roster)},
      {"recorder_gear", gear_array(gear)},
      {"recorder_auras", std::move(auras)},
      {"combat_log", is_true(member(e, "combatLog"))},
      {"advanced_log", is_true(member(e, "advancedLog"))},
      {"meter", meter != nullptr ? meter_object(*meter, columns) : Json(nullptr)},
  };
}

Json loot_array(const Json* loot) {
  Json out = Json::array();
  for (const auto& [n, l] : numbered_entries(loot)) {
    auto who = text_value(member(*l, "who"));
    const Json* id_value = member(*l, "id");
    auto id = id_value != nullptr ? json_to_i64(*id_value) : std::nullopt;
    if (!who || !id) continue;
    out.push_back({
        {"who", std::move(*who)},
        {"at", time_field(*l, "at")},
        {"server_at", int_field(*l, "serverAt")},
        {"item", text_field(*l, "istr")},
        {"item_id", *id},
        {"name", text_field(*l, "name")},
        {"quality", int_field(*l, "q")},
        {"count", int_field(*l, "n")},
        {"pull_key", loot_pull_key(member(*l, "pull"))},
    });
  }
  return out;
}

Json members_array(const Json* members) {
  Json out = Json::array();
  if (members == nullptr || !members->is_object()) return out;
  for (const auto& [name, m] : members->items())
    out.push_back({
        {"name", name},
        {"class", text_field(m, "class")},
        {"level", int_field(m, "level")},
        {"guild", text_field(m, "guild")},
        {"role", text_field(m, "role")},
        {"subgroup", int_field(m, "subgroup")},
        {"first_seen", time_field(m, "firstSeen")},
        {"last_seen", time_field(m, "lastSeen")},
    });
  return out;
}

Json instance_object(const Json* instance) {
  const Json& i = instance != nullptr ? *instance : kNull;
  return {
      {"name", text_field(i, "name")},
      {"type", text_field(i, "type")},
      {"difficulty_id", int_field(i, "difficultyID")},
      {"difficulty_name", text_field(i, "difficultyName")},
      {"max_players", int_field(i, "maxPlayers")},
      {"instance_id", int_field(i, "instanceID")},
  };
}

// `compact` is the payload's compact JSON text, which the content key covers.
UploadItem session_item(std::string subject, Json payload, std::string_view compact) {
  UploadItem item;
  item.kind = "session";
  item.subject = std::move(subject);
  if (auto by = text_value(member(payload, "recorded_by"))) item.characters = {std::move(*by)};
  item.idempotency_key = content_key_of_text("session", compact);
  item.payload = std::move(payload);
  return item;
}

// Cuts a payload that is too big into parts of C pulls each, C in proportion to its size.
void add_parts(std::vector<UploadItem>& out, const std::string& id, Json payload, std::size_t bytes) {
  Json pulls = std::move(payload["pulls"]);
  const std::size_t n = pulls.size();
  if (n == 0) return;
  const std::size_t chunk = std::max<std::size_t>(1, n * kSessionPartBytes / bytes);
  const std::size_t parts = (n + chunk - 1) / chunk;
  for (std::size_t i = 1; i <= parts; ++i) {
    Json part = payload;
    if (i > 1) part.erase("loot");
    const auto from = pulls.begin() + static_cast<std::ptrdiff_t>((i - 1) * chunk);
    const auto to = pulls.begin() + static_cast<std::ptrdiff_t>(std::min(i * chunk, n));
    part["pulls"] = Json(from, to);
    part["part"] = i;
    part["parts"] = parts;
    const std::string compact = dump_compact(part);
    out.push_back(session_item(fmt::format("{}#{}", id, i), std::move(part), compact));
  }
}

}  // namespace

Json meter_player(std::string_view name, std::string_view row, const std::vector<std::string>& columns) {
  Json out = Json::object();
  const auto pieces = split_all(row, ',');
  for (std::size_t i = 0; i < pieces.size() && i < columns.size(); ++i) {
    if (pieces[i].empty()) continue;
    const std::string key(upload_column_name(columns[i]));
    out[key] = columns[i] == "class" ? Json(std::string(pieces[i])) : meter_value(pieces[i]);
  }
  out["name"] = std::string(name);
  return out;
}

Json loot_pull_key(const Json* pull) {
  if (pull == nullptr || !pull->is_string()) return nullptr;
  const auto& text = pull->get_ref<const std::string&>();
  const auto parts = split_all(text, ':');
  if (parts.size() != 4 || parts[0] != "p") return nullptr;
  for (size_t i = 1; i < 4; ++i)
    if (parts[i].empty() || !std::all_of(parts[i].begin(), parts[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
      return nullptr;
  return text;
}

std::optional<Json> session_payload(const Json& s, const Json* gear_sets, const std::vector<std::string>& columns) {
  auto id = text_value(member(s, "id"));
  if (!id) return std::nullopt;
  Json pulls = Json::array();
  for (const auto& [n, e] : numbered_entries(member(s, "encounters"))) pulls.push_back(pull_object(*e, gear_sets, columns));
  return Json{
      {"session_id", std::move(*id)},
      {"recorded_by", text_field(s, "char")},
      {"guild", text_field(s, "guild")},
      {"realm", text_field(s, "realm")},
      {"instance", instance_object(member(s, "instance"))},
      {"started_at", time_field(s, "startedAt")},
      {"ended_at", time_field(s, "endedAt")},
      {"server_started_at", int_field(s, "serverStartedAt")},
      {"server_ended_at", int_field(s, "serverEndedAt")},
      {"open", member(s, "endedAt") == nullptr},
      {"members", members_array(member(s, "members"))},
      {"pulls", std::move(pulls)},
      {"loot", loot_array(member(s, "loot"))},
  };
}

std::vector<UploadItem> session_items(const Json& db) {
  std::vector<UploadItem> out;
  const auto columns = meter_columns(db);
  const Json* gear_sets = member(db, "gearSets");
  for (const auto& [n, s] : numbered_entries(member(db, "sessions"))) {
    auto payload = session_payload(*s, gear_sets, columns);
    if (!payload) continue;
    const std::string id = (*payload)["session_id"].get<std::string>();
    const std::string text = dump_compact(*payload);
    if (text.size() <= kSessionPartBytes) {
      out.push_back(session_item(id, std::move(*payload), text));
    } else {
      add_parts(out, id, std::move(*payload), text.size());
    }
  }
  return out;
}

}  // namespace lk
