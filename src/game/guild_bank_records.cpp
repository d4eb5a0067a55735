#include "game/guild_bank_records.h"

#include <limits>

#include "game/addon_fields.h"
#include "game/private_records.h"

namespace lk {
namespace {

// Saturating arithmetic, so absurd ages from a damaged file stay defined.
std::int64_t saturate_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturate_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturate_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// age_hours and approx_at of a log row.
void add_age(Json& out, const Json& row, std::optional<std::int64_t> bank_updated_at) {
  auto age = log_age_hours(row);
  out["age_hours"] = age ? Json(*age) : Json(nullptr);
  if (age && bank_updated_at && time_json(bank_updated_at).is_string())
    out["approx_at"] = time_json(saturate_sub(*bank_updated_at, saturate_mul(*age, 3600)));
  else
    out["approx_at"] = nullptr;
}

Json tabs_array(const Json* tabs) {
  Json out = Json::array();
  for (const auto& [n, tab] : numbered_entries(tabs)) {
    const Json* icon = member(*tab, "icon");
    out.push_back({
        {"tab", n},
        {"name", text_field(*tab, "name")},
        {"icon", icon != nullptr && (icon->is_number() || icon->is_string()) ? *icon : Json(nullptr)},
        {"at", time_field(*tab, "at")},
        {"by", text_field(*tab, "by")},
        {"items", slot_entries(member(*tab, "items"))},
    });
  }
  return out;
}

Json item_log(const Json* log, std::optional<std::int64_t> updated_at) {
  Json out = Json::array();
  for (const auto& [n, row] : numbered_entries(log)) {
    const Json& r = *row;
    Json entry = {
        {"tab", int_field(r, "tab")},  {"kind", text_field(r, "kind")}, {"who", text_field(r, "who")},
        {"count", int_field(r, "n")},  {"tab1", int_field(r, "tab1")},  {"tab2", int_field(r, "tab2")},
    };
    add_age(entry, r, updated_at);
    if (auto istr = text_value(member(r, "istr"))) {
      Json item = item_string(*istr);
      entry["item"] = std::move(item["item"]);
      entry["item_id"] = std::move(item["item_id"]);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json money_log(const Json* log, std::optional<std::int64_t> updated_at) {
  Json out = Json::array();
  for (const auto& [n, row] : numbered_entries(log)) {
    const Json& r = *row;
    Json entry = {{"kind", text_field(r, "kind")}, {"who", text_field(r, "who")}, {"amount", int_field(r, "amount")}};
    add_age(entry, r, updated_at);
    out.push_back(std::move(entry));
  }
  return out;
}

Json roster_object(const Json* roster) {
  if (roster == nullptr) return nullptr;
  const Json& r = *roster;
  Json members = Json::array();
  for (const auto& [n, text] : numbered_entries(member(r, "members")))
    if (text->is_string())
      if (auto m = roster_member(text->get_ref<const std::string&>())) members.push_back(std::move(*m));
  return {{"at", time_field(r, "at")}, {"by", text_field(r, "by")}, {"members", std::move(members)}};
}

}  // namespace

std::optional<std::int64_t> log_age_hours(const Json& row) {
  const Json* ago = member(row, "ago");
  if (ago == nullptr) return std::nullopt;
  std::int64_t hours = 0;
  for (auto [field, per] : {std::pair{"y", 8760}, {"mo", 720}, {"d", 24}, {"h", 1}})
    if (auto n = int_value(member(*ago, field))) hours = saturate_add(hours, saturate_mul(*n, per));
  return hours;
}

std::optional<Json> roster_member(std::string_view text) {
  const auto parts = split_all(text, '|');
  const size_t n = parts.size();
  if (n < 5) return std::nullopt;
  std::string rank(parts[2]);
  for (size_t i = 3; i + 2 < n; ++i) (rank += '|') += parts[i];
  auto number_or_null = [](std::string_view s) {
    auto v = read_decimal(s);
    return v ? Json(*v) : Json(nullptr);
  };
  return Json{
      {"name", std::string(parts[0])},       {"rank_index", number_or_null(parts[1])},
      {"rank", std::move(rank)},             {"level", number_or_null(parts[n - 2])},
      {"class", std::string(parts[n - 1])},
  };
}

std::vector<UploadItem> guild_bank_items(const Json& db) {
  std::vector<UploadItem> out;
  const Json* banks = member(db, "guildBank");
  if (banks == nullptr || !banks->is_object()) return out;
  const Json* rosters = member(db, "guildRoster");
  for (const auto& [key, value] : banks->items()) {
    const Json& bank = value;
    const auto updated_at = int_value(member(bank, "updatedAt"));
    UploadItem item;
    item.kind = "guildbank";
    item.subject = key;
    if (auto by = text_value(member(bank, "updatedBy"))) item.characters = {*by};
    item.payload = {
        {"guild_key", key},
        {"guild", text_field(bank, "guild")},
        {"realm", text_field(bank, "realm")},
        {"money", int_field(bank, "money")},
        {"num_tabs", int_field(bank, "numTabs")},
        {"updated_at", time_json(updated_at)},
        {"server_updated_at", int_field(bank, "serverUpdatedAt")},
        {"updated_by", text_field(bank, "updatedBy")},
        {"tabs", tabs_array(member(bank, "tabs"))},
        {"log", item_log(member(bank, "log"), updated_at)},
        {"money_log", money_log(member(bank, "moneyLog"), updated_at)},
        {"roster", roster_object(member(rosters, key))},
    };
    item.idempotency_key = content_key("guildbank", item.payload);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace lk
