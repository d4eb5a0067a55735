// The support diagnostic --list-clients: what the game search finds on this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "game/wow.h"

namespace lk {

// The Wine prefixes searched (when Windows programs run under Wine here), then every client
// with its flavor, how the flavor was decided, its root and where the root was found.
std::string client_list_text(const std::vector<Client>& clients,
                             const std::optional<std::vector<std::filesystem::path>>& wine_prefixes);

// The same for this machine and the user's settings.
std::string client_list_report(const Settings& settings);

}  // namespace lk
