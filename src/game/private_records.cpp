#include "game/private_records.h"

#include <algorithm>
#include <optional>

#include "game/addon_fields.h"

namespace lk {
namespace {

// "slot:count:item string"; the item string may hold colons of its own.
std::optional<Json> slot_entry(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto slot = read_decimal(text.substr(0, first));
  auto count = read_decimal(text.substr(first + 1, second - first - 1));
  const auto item = text.substr(second + 1);
  if (!slot || !count || item.empty()) return std::nullopt;
  Json out = item_string(item);
  out["slot"] = *slot;
  out["count"] = *count;
  return out;
}

// "count:item string".
std::optional<Json> mail_item(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto count = read_decimal(text.substr(0, colon));
  if (!count) return std::nullopt;
  Json out = item_string(text.substr(colon + 1));
  out["count"] = *count;
  return out;
}

Json mail_object(const Json* mail) {
  if (mail == nullptr || !mail->is_object()) return nullptr;
  Json mails = Json::array();
  for (const auto& [n, entry] : numbered_entries(member(*mail, "mails"))) {
    Json items = Json::array();
    for (const auto& [i, text] : numbered_entries(member(*entry, "items")))
      if (text->is_string())
        if (auto item = mail_item(text->get_ref<const std::string&>())) items.push_back(std::move(*item));
    mails.push_back({
        {"from", text_field(*entry, "from")},
        {"subject", text_field(*entry, "subject")},
        {"money", int_field(*entry, "money")},
        {"cod", int_field(*entry, "cod")},
        {"days_left", double_field(*entry, "daysLeft")},
        {"items", std::move(items)},
    });
  }
  return {{"at", time_field(*mail, "at")}, {"mails", std::move(mails)}};
}

// The newest of the times the addon took the private data at.
std::optional<std::int64_t> taken_at(const Json& entry) {
  std::optional<std::int64_t> latest = int_value(member(entry, "moneyAt"));
  for (const char* part : {"bags", "bank", "mail"})
    if (auto at = int_value(member(member(entry, part), "at")); at && (!latest || *at > *latest)) latest = at;
  return latest;
}

}  // namespace

Json slot_entries(const Json* items) {
  Json out = Json::array();
  for (const auto& [n, text] : numbered_entries(items))
    if (text->is_string())
      if (auto entry = slot_entry(text->get_ref<const std::string&>())) out.push_back(std::move(*entry));
  return out;
}

Json container_set(const Json* value) {
  if (value == nullptr || !value->is_object()) return nullptr;
  Json containers = Json::array();
  for (const auto& [n, c] : numbered_entries(member(*value, "containers")))
    containers.push_back(
        {{"bag", int_field(*c, "bag")}, {"size", int_field(*c, "size")}, {"items", slot_entries(member(*c, "items"))}});
  return {{"at", time_field(*value, "at")}, {"containers", std::move(containers)}};
}

Json private_body(std::string_view char_key, const Json& entry) {
  return {
      {"v", 1},
      {"char_key", std::string(char_key)},
      {"money", int_field(entry, "money")},
      {"money_at", time_field(entry, "moneyAt")},
      {"bags", container_set(member(entry, "bags"))},
      {"bank", container_set(member(entry, "bank"))},
      {"mail", mail_object(member(entry, "mail"))},
  };
}

Result<std::vector<UploadItem>> private_items(const Json& db, const ShareLookup& share_for,
                                              const PrivateSealer& sealer, std::int64_t rev) {
  std::vector<UploadItem> out;
  const Json* all = member(db, "private");
  if (all == nullptr || !all->is_object()) return out;
  const std::string prefix = revision_prefix("private-blob:" + sealer.key_id, rev);
  for (const auto& [key, entry] : all->items()) {
    if (!entry.is_object() || !share_for(key).is_private) continue;
    const std::string plaintext = dump_compact(private_body(key, entry));
    auto blob = sealer.seal(key, plaintext);
    if (!blob) return fail(blob.error());
    UploadItem item;
    item.kind = "private-blob";
    item.subject = key;
    item.idempotency_key = content_key_of_text(prefix, plaintext);
    item.characters = {key};
    item.payload = {
        {"char_key", key},
        {"taken_at", time_json(taken_at(entry))},
        {"plaintext_bytes", plaintext.size()},
        {"blob", std::move(*blob)},
    };
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace lk
