#include "game/site_settings.h"

#include <string>

#include "core/text.h"

namespace lk {
namespace {

// Character names are compared in lower case, accented and Cyrillic letters included.
std::string name_key(std::string_view name) { return unicode_lower(trim(name)); }

}  // namespace

ShareChoices share_for(const Settings& settings, std::string_view char_key) {
  if (!settings.site)
    return {settings.share.gold, settings.share.bags, settings.share.bank, /*is_private=*/true, /*levelling=*/false};

  const SiteSettings& site = *settings.site;
  const CharChoice& d = site.defaults;
  ShareChoices out{d.share.gold, d.share.bags, d.share.bank, d.is_private, d.levelling};
  const std::string wanted = name_key(char_key.substr(0, char_key.find('-')));
  for (const NamedChoice& named : site.characters) {
    if (name_key(named.name) != wanted) continue;
    out.gold = named.gold.value_or(out.gold);
    out.bags = named.bags.value_or(out.bags);
    out.bank = named.bank.value_or(out.bank);
    out.is_private = named.is_private.value_or(out.is_private);
    out.levelling = named.levelling.value_or(out.levelling);
    break;
  }
  return out;
}

}  // namespace lk
