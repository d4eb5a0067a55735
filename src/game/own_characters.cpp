#include "game/own_characters.h"

#include <set>
#include <utility>

#include "game/addon_data.h"
#include "game/addon_fields.h"
#include "game/wow.h"

namespace lk {
namespace {

std::string realm_key(std::string_view realm) {
  std::string key;
  for (const char c : realm) {
    if (c == ' ' || c == '-') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace

std::vector<std::string> own_characters(const Settings& settings) {
  std::set<std::string> keys;
  for (const Client& client : find_clients(settings)) {
    if (client.flavor != Flavor::Forever || client.ignored) continue;
    auto files = saved_variables_files(client, "LK-Stats");
    if (files.empty()) files = saved_variables_files(client, "Larkspur");
    for (const auto& file : files) {
      const auto db = load_db(file);
      if (!db) continue;
      const Json* chars = member(*db, "chars");
      if (!chars || !chars->is_object()) continue;
      for (const auto& [key, value] : chars->items()) keys.insert(key);
    }
  }
  return {keys.begin(), keys.end()};
}

bool same_character(std::string_view log_name, std::string_view char_key) {
  const auto split = [](std::string_view s) {
    const auto dash = s.find('-');
    return dash == std::string_view::npos ? std::pair{s, std::string_view()}
                                          : std::pair{s.substr(0, dash), s.substr(dash + 1)};
  };
  const auto [name, realm] = split(log_name);
  const auto [own_name, own_realm] = split(char_key);
  if (name.empty() || name != own_name) return false;
  return realm.empty() || realm_key(realm) == realm_key(own_realm);
}

}  // namespace lk
