#include "game/client_list.h"

#include <fmt/format.h>

#include "game/wine_discovery.h"
#include "platform/paths.h"
#include "platform/windows_side.h"

namespace lk {

std::string client_list_text(const std::vector<Client>& clients,
                             const std::optional<std::vector<std::filesystem::path>>& wine_prefixes) {
  std::string out;
  if (wine_prefixes) {
    out += fmt::format("Wine prefixes searched: {}\n", wine_prefixes->size());
    for (const auto& prefix : *wine_prefixes) out += fmt::format("  {}\n", platform::path_to_utf8(prefix));
  }
  out += fmt::format("Game folders found: {}\n", clients.size());
  for (const auto& c : clients) {
    out += fmt::format("  {}\n", platform::path_to_utf8(c.dir));
    out += fmt::format("    flavor {}, found from {}\n", flavor_name(c.flavor), c.flavor_source);
    out += fmt::format("    root {} ({})\n", platform::path_to_utf8(c.root), c.root_source);
    if (c.ignored) out += "    ignored, as you asked\n";
  }
  return out;
}

std::string client_list_report(const Settings& settings) {
  std::optional<std::vector<std::filesystem::path>> prefixes;
  if (!platform::runs_windows_natively()) prefixes = find_wine_prefixes(WinePlaces::from_environment());
  return client_list_text(find_clients(settings), prefixes);
}

}  // namespace lk
