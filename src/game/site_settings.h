// Site settings (the account's settings on the website), part 2 of 3: what each character
// shares under them, falling back to the user's own share settings when the program has
// none. core/settings.h holds the value; engine/site_settings_sync.h brings it in.
#pragma once

#include <functional>
#include <string_view>

#include "core/settings.h"

namespace lk {

struct ShareChoices {
  bool gold = false;
  bool bags = false;
  bool bank = false;
  bool is_private = false;  // send the sealed private inventory
  bool levelling = false;
  bool operator==(const ShareChoices&) const = default;
};

// The choices for one character key ("Name-Realm"). Site settings name characters by name
// alone, compared trimmed and case-blind, so one entry covers that name on every realm; a
// choice the entry leaves unset comes from the account's defaults.
ShareChoices share_for(const Settings& settings, std::string_view char_key);

// The look-up the record builders take: character key to choices.
using ShareLookup = std::function<ShareChoices(std::string_view char_key)>;

}  // namespace lk
