// The characters played on this PC, as LK-Stats saved them, and how the combat log's names
// are matched to them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace lk {

// The keys of the `chars` table ("Name-Realm") in the LK-Stats saved files of every WoW
// Forever game folder in use, each once, in key order. Files that cannot be read add nothing.
std::vector<std::string> own_characters(const Settings& settings);

// Whether `log_name`, a player as the combat log names them ("Name-Realm", or the name alone),
// is the character `char_key`. The names must be equal; realms are compared without letter
// case, spaces and dashes, since the game writes them both with and without.
bool same_character(std::string_view log_name, std::string_view char_key);

}  // namespace lk
