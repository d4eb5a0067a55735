#include "game/character_records.h"

#include <charconv>
#include <optional>
#include <set>

#include "core/text.h"
#include "game/addon_fields.h"
#include "game/private_records.h"

namespace lk {
namespace {

// Node ids and ranks: digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Json trees_array(const Json* trees) {
  Json out = Json::array();
  for (const auto& [n, tree] : numbered_entries(trees))
    out.push_back({{"name", text_field(*tree, "name")},
                   {"points", int_field(*tree, "points")},
                   {"ranks", text_field(*tree, "ranks")}});
  return out;
}

// Groups numbered 1 or 2, the first of each number only.
Json groups_array(const Json* groups) {
  Json out = Json::array();
  std::set<std::int64_t> taken;
  for (const auto& [n, g] : numbered_entries(groups)) {
    auto number = int_value(member(*g, "group"));
    if (!number || (*number != 1 && *number != 2) || !taken.insert(*number).second) continue;
    const Json* nodes = member(*g, "nodes");
    const Json* order = member(*g, "order");
    Json group = {
        {"group", *number},
        {"nodes", talent_nodes(nodes && nodes->is_string() ? nodes->get_ref<const std::string&>() : "")},
        {"order", talent_order(order && order->is_string() ? order->get_ref<const std::string&>() : "")},
    };
    for (const char* field : {"unspent", "points"})
      if (auto v = int_value(member(*g, field)); v && *v >= 0) group[field] = *v;
    out.push_back(std::move(group));
  }
  return out;
}

Json professions_array(const Json* professions) {
  Json out = Json::array();
  for (const auto& [n, p] : numbered_entries(professions))
    out.push_back({{"name", text_field(*p, "name")},
                   {"rank", int_field(*p, "rank")},
                   {"max", int_field(*p, "max")},
                   {"category", text_field(*p, "cat")}});
  return out;
}

// The addon keeps attunements as a set of quest ids (a table keyed by id); nothing else counts.
Json attunements_array(const Json* attunements) {
  Json out = Json::array();
  if (attunements == nullptr || !attunements->is_object()) return out;
  for (const auto& [quest, done] : numbered_entries(attunements))
    if (is_true(done)) out.push_back(quest);
  return out;
}

Json stored_boolean(const Json* v) { return v != nullptr && v->is_boolean() ? *v : Json(nullptr); }

// Six characters of 0-9 and a-f, as the game writes a colour.
Json colour_or_null(const Json* v) {
  if (v == nullptr || !v->is_string()) return nullptr;
  const auto& s = v->get_ref<const std::string&>();
  if (s.size() != 6) return nullptr;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return nullptr;
  return s;
}

// Slots 1 to 19, the first entry of each slot only.
Json appearance_array(const Json* appearance) {
  Json out = Json::array();
  std::set<std::int64_t> taken;
  for (const auto& [n, e] : numbered_entries(appearance)) {
    auto slot = int_value(member(*e, "slot"));
    if (!slot || *slot < 1 || *slot > 19 || !taken.insert(*slot).second) continue;
    out.push_back({
        {"slot", *slot},
        {"hidden", is_true(member(*e, "hidden"))},
        {"source", int_field(*e, "source")},
        {"visual", int_field(*e, "visual")},
        {"base_source", int_field(*e, "baseSource")},
    });
  }
  return out;
}

Json customisation_object(const Json& c) {
  Json options = Json::array();
  for (const auto& [n, o] : numbered_entries(member(c, "options"))) {
    auto id = int_value(member(*o, "id"));
    if (!id) continue;
    options.push_back({
        {"id", *id},
        {"name", text_field(*o, "name")},
        {"choice_id", int_field(*o, "choiceId")},
        {"choice", text_field(*o, "choice")},
        {"category", text_field(*o, "category")},
        {"colour", colour_or_null(member(*o, "colour"))},
    });
  }
  return {{"options", std::move(options)},
          {"captured_at", time_field(c, "capturedAt")},
          {"source", text_field(c, "source")}};
}

Json look_object(const Json& look, const Json& character) {
  const Json* hidden = member(look, "hidden");
  const Json* custom = member(look, "customisation");
  if (custom == nullptr || !custom->is_object()) custom = member(character, "customisation");
  return {
      {"race_id", int_field(look, "raceId")},
      {"sex", int_field(look, "sex")},
      {"appearance", appearance_array(member(look, "appearance"))},
      {"hidden", {{"helm", stored_boolean(member(hidden, "helm"))}, {"cloak", stored_boolean(member(hidden, "cloak"))}}},
      {"customisation", custom != nullptr && custom->is_object() ? customisation_object(*custom) : Json(nullptr)},
  };
}

// Only what the owner shows to the guild.
Json shared_object(const Json* private_entry, const ShareChoices& share) {
  Json out = Json::object();
  if (private_entry == nullptr || !private_entry->is_object()) return out;
  if (share.gold) out["gold"] = int_field(*private_entry, "money");
  if (share.bags) out["bags"] = container_set(member(*private_entry, "bags"));
  if (share.bank) out["bank"] = container_set(member(*private_entry, "bank"));
  return out;
}

}  // namespace

Json gear_array(const Json* gear) {
  Json out = Json::array();
  for (const auto& [slot, text] : numbered_entries(gear)) {
    if (!text->is_string()) continue;
    Json item = item_string(text->get_ref<const std::string&>());
    item["slot"] = slot;
    out.push_back(std::move(item));
  }
  return out;
}

Json talent_nodes(std::string_view text) {
  Json out = Json::object();
  if (text.empty()) return out;
  for (std::string_view piece : split_all(text, ',')) {
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    auto id = read_unsigned(trim(piece.substr(0, colon)));
    auto rank = read_unsigned(trim(piece.substr(colon + 1)));
    if (!id || *id == 0 || !rank || *rank < 1 || *rank > 9) continue;
    out[std::to_string(*id)] = *rank;
  }
  return out;
}

Json talent_order(std::string_view text) {
  Json out = Json::array();
  if (text.empty()) return out;
  for (std::string_view piece : split_all(text, ','))
    if (auto id = read_unsigned(trim(piece)); id && *id != 0) out.push_back(*id);
  return out;
}

Json talents_object(const Json* talents) {
  if (talents == nullptr || !talents->is_object()) return nullptr;
  const Json& t = *talents;
  Json out = {
      {"spec_index", int_field(t, "specIndex")},
      {"spec_id", int_field(t, "specID")},
      {"spec_name", text_field(t, "specName")},
      {"trees", trees_array(member(t, "trees"))},
  };
  if (auto tree_id = int_value(member(t, "treeID"))) out["tree_id"] = *tree_id;
  if (auto active = int_value(member(t, "activeGroup")); active && (*active == 1 || *active == 2))
    out["active_group"] = *active;
  if (Json groups = groups_array(member(t, "groups")); !groups.empty()) out["groups"] = std::move(groups);
  return out;
}

Json character_payload(std::string_view char_key, const Json& character, const Json* private_entry,
                       const ShareChoices& share) {
  const Json& c = character;  // a value that is not a table reads as one with every field absent
  Json out = {
      {"char_key", std::string(char_key)},
      {"guild_rank", text_field(c, "guildRank")},
      {"guild_rank_index", int_field(c, "guildRankIndex")},
      {"item_level", {{"average", number_field(c, "avgItemLevel")}, {"equipped", number_field(c, "equippedItemLevel")}}},
      {"gear", gear_array(member(c, "gear"))},
      {"talents", talents_object(member(c, "talents"))},
      {"professions", professions_array(member(c, "professions"))},
      {"attunements", attunements_array(member(c, "attunements"))},
      {"updated_at", time_field(c, "updatedAt")},
      {"server_updated_at", int_field(c, "serverUpdatedAt")},
      {"visibility", {{"gold", share.gold}, {"bags", share.bags}, {"bank", share.bank}}},
      {"shared", shared_object(private_entry, share)},
  };
  for (const char* field : {"name", "realm", "class", "race", "faction", "guild"}) out[field] = text_field(c, field);
  for (const char* field : {"sex", "level"}) out[field] = int_field(c, field);
  if (const Json* look = member(c, "look"); look != nullptr && look->is_object()) out["look"] = look_object(*look, c);
  return out;
}

std::vector<UploadItem> character_items(const Json& db, const ShareLookup& share_for, std::int64_t rev) {
  std::vector<UploadItem> out;
  const Json* chars = member(db, "chars");
  if (chars == nullptr || !chars->is_object()) return out;
  const Json* all_private = member(db, "private");
  const std::string prefix = revision_prefix("character", rev);
  for (const auto& [key, character] : chars->items()) {
    UploadItem item;
    item.kind = "character";
    item.subject = key;
    item.characters = {key};
    item.payload = character_payload(key, character, member(all_private, key), share_for(key));
    item.idempotency_key = content_key(prefix, item.payload);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace lk
