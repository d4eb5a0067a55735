// The World of Warcraft installations on this machine, the game clients inside them and their
// flavors, and the fixed places inside a client folder.
//
// Terms: a root is an installation folder (the one that holds folders such as _classic_era_
// or _forever_); a client is one of those game folders inside a root.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "game/install_candidates.h"

namespace lk {

enum class Flavor { Forever, ClassicEra, Other };

// "forever", "classic_era" or "other".
std::string_view flavor_name(Flavor flavor);

struct Client {
  std::filesystem::path root;  // spelled as it was first found
  std::filesystem::path dir;   // root / folder
  std::string folder;          // the folder name as listed, in its own letter case
  Flavor flavor = Flavor::Other;
  std::string flavor_source;  // how the flavor was decided, shown after "Found from "
  bool ignored = false;       // the user asked the program to leave this client alone
  std::string root_source;    // where the search found the root, for diagnostics
  std::vector<std::string> left_out_accounts;  // WoW accounts the user keeps out of reading and uploads

  bool operator==(const Client&) const = default;
};

// Folders are compared by this key: the ASCII-lower-cased text of the path as the file system
// resolves it, or of the path itself when that fails.
std::string path_key(const std::filesystem::path& path);

// Longer than two characters, beginning and ending with "_" (such as "_classic_era_").
bool is_game_folder_name(std::string_view name);

// The whole search: the user's wow_roots, then what each Windows side of this machine names
// (see install_candidates.h), with the user's client_overrides applied. Never fails; anything
// unreadable is skipped. Holds no state, so several threads may call it at once.
std::vector<Client> find_clients(const Settings& settings);

// The search over given candidates, in order: each candidate, its parent and its grandparent
// are tried for a root; each root is kept once by path key, in the form first found; then
// every root's clients are listed in folder order, their flavors decided and `overrides`
// (client dir text -> "forever", "classic_era" or "ignore") applied.
std::vector<Client> clients_from_candidates(const std::vector<Candidate>& candidates,
                                            const std::map<std::string, std::string>& overrides);

// The WoW account folder names in <dir>/WTF/Account, in folder order.
std::vector<std::string> wow_account_names(const std::filesystem::path& dir);

// The game folder's key in Settings::wow_accounts: its dir as text.
std::string wow_accounts_key(const Client& client);

// The settings' account choices for the client (account -> used), from every entry whose
// folder has the client's path_key, so a folder found in another spelling keeps them; the
// entry spelled as the client's dir wins.
std::map<std::string, bool> wow_account_choices(const Settings& settings, const Client& client);

// <dir>/WTF/Account/<account>/SavedVariables/<addon>.lua for each account folder that has it.
std::vector<std::filesystem::path> saved_variables_files(const std::filesystem::path& dir, std::string_view addon);
// The same for a found client, without the accounts the user left out.
std::vector<std::filesystem::path> saved_variables_files(const Client& client, std::string_view addon);

// <dir>/WTF/Account/<account>/<realm>/<character>/SavedVariables/<addon>.lua for each
// character that has it; an account's own SavedVariables folder is not a realm.
std::vector<std::filesystem::path> per_character_saved_variables(const std::filesystem::path& dir,
                                                                 std::string_view addon);
std::vector<std::filesystem::path> per_character_saved_variables(const Client& client, std::string_view addon);

// The folders inside a client are found whatever their letter case, as the game under Wine
// sees them (core/any_case.h); a missing one is spelled as below, ready to be created.

// <dir>/Interface/AddOns.
std::filesystem::path addons_dir(const std::filesystem::path& dir);

// <dir>/Interface/AddOns/<addon>.
std::filesystem::path addon_folder(const std::filesystem::path& dir, std::string_view addon);

// <dir>/Logs.
std::filesystem::path logs_dir(const std::filesystem::path& dir);

}  // namespace lk
