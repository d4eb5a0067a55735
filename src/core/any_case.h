// The game's folders as Wine shows them to the game: letter case does not matter there, so a
// player's "Interface/Addons" or "wtf/account" is the folder the game reads. These look-ups
// find that folder on a case-sensitive system and never make a second spelling beside it.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace lk {

// Whether `p` names an entry, a dangling link included; never throws.
bool exists_here(const std::filesystem::path& p);

// The entry `name` of `dir` the way the game opens it: `dir/name` when it exists spelled so
// (Wine tries the exact spelling first), else the first entry in sorted order whose name
// differs only in ASCII letter case, else `dir/name` as it would be created. When another
// spelling exists beside the one used, the activity log says so once per process.
std::filesystem::path child_any_case(const std::filesystem::path& dir, std::string_view name);

// `dir` joined with `parts` one at a time as child_any_case finds them; once a part does not
// exist, the rest are joined as given.
std::filesystem::path path_any_case(const std::filesystem::path& dir, std::initializer_list<std::string_view> parts);

}  // namespace lk
