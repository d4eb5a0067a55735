// larkspur:// links from the website, and the upload key's form. Acting on a link is the
// engine's job; this module parses and words.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "site/api.h"

namespace lk {

// After trimming: the build's four-character key prefix, then 43 of A-Z a-z 0-9 - _.
bool check_upload_key_form(std::string_view text);

struct Link {
  enum class Action { Pair, Update, Settings, Talents, Other };
  Action action = Action::Other;
  std::string action_name;                    // as matched, lower case
  std::map<std::string, std::string> params;  // first occurrence of each name wins

  std::optional<std::string> param(const std::string& name) const;
};

// The key's form, then the website: the account the key belongs to, or the text for the user.
Result<WhoAmI> check_key_with_site(SiteClient& client, std::string_view text);

// Pairing from the page: checks the pasted key, stores it and makes sure a private key
// exists. The caller tells the engine (KeyChanged) afterwards.
Result<WhoAmI> pair_with_key(std::string_view api_base, std::string_view pasted);

// Errors: "not a larkspur:// link".
Result<Link> parse_link(std::string_view text);

// The yes/no question before pairing by link. `old_name` is the account of a stored key,
// when one is stored and its name is known.
std::string pair_question(std::string_view site, std::string_view new_name, bool key_stored,
                          const std::optional<std::string>& old_name);

// The message after pairing by link, worded by the automatic-updates setting.
std::string paired_message(std::string_view site, std::string_view name, bool auto_updates);

}  // namespace lk
