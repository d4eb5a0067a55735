#include "game/levelling.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/ascii.h"
#include "core/log.h"
#include "game/addon_fields.h"
#include "game/savedvars.h"
#include "game/site_settings.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSettleSeconds = 5;
constexpr std::int64_t kMaxLevel = 100;

// Realm names as the game writes them and as folders hold them differ in spaces, apostrophes
// and hyphens ("Mirage Raceway", "Mirage-Raceway", "MirageRaceway").
std::string realm_key(std::string_view realm) {
  std::string out;
  for (char c : realm)
    if (c != ' ' && c != '\'' && c != '-') out += c;
  return ascii_lower(out);
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

Result<Json> read_speed_db(const fs::path& file) {
  const std::string path = platform::path_to_utf8(file);
  auto bytes = platform::read_file(file);
  if (!bytes) return fail(bytes.error());
  auto read = sv::read_variable(std::move(*bytes), kSpeedVariable);
  if (!read) return fail(read.error().text());
  if (!*read) return fail(fmt::format("{} not found in {}", kSpeedVariable, path));
  return sv::to_json((*read)->root());
}

}  // namespace

std::string levelling_char_key(std::string_view name, std::string_view realm,
                               const std::vector<const Json*>& char_lists, const Json** found) {
  *found = nullptr;
  const std::string wanted_realm = realm_key(realm);
  for (const Json* chars : char_lists) {
    if (chars == nullptr || !chars->is_object()) continue;
    for (const auto& [key, character] : chars->items()) {
      const std::string char_name = text_value(member(character, "name")).value_or(key.substr(0, key.find('-')));
      const auto char_realm = text_value(member(character, "realm"));
      if (!ascii_iequals(char_name, name) || !char_realm || realm_key(*char_realm) != wanted_realm) continue;
      *found = &character;
      return key;
    }
  }
  return fmt::format("{}-{}", name, without_spaces(realm));
}

Json levelling_payload(const Json& db, std::string_view char_key, std::string_view name, std::string_view realm_folder,
                       const Json* character, const Json& addon_version) {
  Json splits = Json::array();  // numbered entries come in ascending order of level
  for (const auto& [level, split] : numbered_entries(member(db, "splits"))) {
    if (level < 1 || level > kMaxLevel) continue;
    const auto played = int_value(member(*split, "played"));
    if (!played) continue;
    const auto total = int_value(member(*split, "total"));
    splits.push_back({{"level", level},
                      {"played_s", std::max<std::int64_t>(*played, 0)},
                      {"total_s", total ? Json(std::max<std::int64_t>(*total, 0)) : Json()},
                      {"at", time_field(*split, "t")}});
  }

  const std::optional<std::int64_t> known_level = character ? int_value(member(*character, "level")) : std::nullopt;
  Json level, played_s, updated_at;
  if (!splits.empty()) {
    const Json& top = splits.back();
    level = std::clamp<std::int64_t>(std::max(top["level"].get<std::int64_t>() + 1, known_level.value_or(0)), 1,
                                     kMaxLevel);
    played_s = top["total_s"];
    updated_at = top["at"];
  } else if (known_level) {
    level = std::clamp<std::int64_t>(*known_level, 1, kMaxLevel);
  } else {
    return nullptr;
  }

  const auto dash = char_key.find('-');
  const std::string_view realm = dash == std::string_view::npos ? realm_folder : char_key.substr(dash + 1);
  return Json{{"char_key", char_key},
              {"name", name},
              {"realm", realm},
              {"class", character ? text_field(*character, "class") : Json()},
              {"level", level},
              {"played_s", played_s},
              {"updated_at", updated_at},
              {"addon_version", addon_version},
              {"splits", std::move(splits)}};
}

LevellingScan levelling_items(const Client& client, const std::vector<const Json*>& char_lists,
                              const Settings& settings, std::map<std::string, std::int64_t>& sv_mtimes,
                              const InstalledVersion& speed_version, std::int64_t now) {
  LevellingScan scan;
  const std::int64_t rev = settings.site ? settings.site->rev : 0;
  std::optional<Json> addon_version;  // looked up once, when a file is read
  for (const fs::path& file : per_character_saved_variables(client, kSpeedAddon)) {
    const std::string change_key = "levelling:" + platform::path_to_utf8(file);
    const auto mtime = platform::file_mtime_seconds(file);
    if (!mtime || *mtime > now - kSettleSeconds) continue;
    if (auto seen = sv_mtimes.find(change_key); seen != sv_mtimes.end() && seen->second == *mtime) continue;
    sv_mtimes[change_key] = *mtime;
    scan.state_changed = true;

    const fs::path character_dir = file.parent_path().parent_path();
    const std::string name = platform::path_to_utf8(character_dir.filename());
    const std::string realm = platform::path_to_utf8(character_dir.parent_path().filename());
    const Json* character = nullptr;
    const std::string key = levelling_char_key(name, realm, char_lists, &character);
    if (!share_for(settings, key).levelling) continue;

    auto db = read_speed_db(file);
    if (!db) {
      log_warn("LK-Speed data for {}: {}", key, db.error());
      continue;
    }
    if (!addon_version) {
      auto v = speed_version(client.dir);
      addon_version = v ? Json(*v) : Json();
    }
    Json payload = levelling_payload(*db, key, name, realm, character, *addon_version);
    if (payload.is_null()) continue;
    UploadItem item;
    item.kind = kLevellingKind;
    item.subject = key;
    item.characters = {key};
    item.idempotency_key = content_key(revision_prefix(kLevellingKind, rev), payload);
    item.payload = std::move(payload);
    scan.items.push_back(std::move(item));
    scan.change_keys.push_back(change_key);
  }
  return scan;
}

}  // namespace lk
