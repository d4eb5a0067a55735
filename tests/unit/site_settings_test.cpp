#include <gtest/gtest.h>

#include "game/site_settings.h"

namespace lk {
namespace {

TEST(ShareFor, WithoutSiteSettingsTheUsersOwnChoicesAndPrivateOn) {
  Settings s;
  s.share = {.gold = true, .bags = false, .bank = true};
  EXPECT_EQ(share_for(s, "Aeliana-Firemaw"),
            (ShareChoices{.gold = true, .bags = false, .bank = true, .is_private = true, .levelling = false}));
}

TEST(ShareFor, NamedEntriesMatchTheNameOnEveryRealm) {
  Settings s;
  s.share = {.gold = true, .bags = true, .bank = true};  // ignored once the site has spoken
  SiteSettings site;
  site.rev = 4;
  site.defaults = {{.gold = false, .bags = true, .bank = false}, /*is_private=*/true, /*levelling=*/false};
  site.characters = {
      {.name = "  AELIANA ", .gold = true, .bags = std::nullopt, .bank = std::nullopt, .is_private = false,
       .levelling = true},
      {.name = "aeliana", .gold = false, .bags = false, .bank = true, .is_private = true, .levelling = false},
      {.name = "Grimtusk", .gold = std::nullopt, .bags = false, .bank = std::nullopt, .is_private = std::nullopt,
       .levelling = std::nullopt},
      {.name = "\u00c9LODIE", .gold = true, .bags = false, .bank = false, .is_private = false, .levelling = false},
      {.name = "\u0414\u0440\u0430\u043a\u043e\u043d", .gold = false, .bags = false, .bank = true,
       .is_private = true, .levelling = true},
  };
  s.site = site;

  const struct {
    const char* key;
    ShareChoices expected;
  } cases[] = {
      // The first matching entry counts; unset shares come from the defaults.
      {"Aeliana-Firemaw", {.gold = true, .bags = true, .bank = false, .is_private = false, .levelling = true}},
      {"aeliana-Gehennas", {.gold = true, .bags = true, .bank = false, .is_private = false, .levelling = true}},
      {"Grimtusk-Firemaw", {.gold = false, .bags = false, .bank = false, .is_private = true, .levelling = false}},
      {"Mirelle-Gehennas", {.gold = false, .bags = true, .bank = false, .is_private = true, .levelling = false}},
      {"Aelianab-Firemaw", {.gold = false, .bags = true, .bank = false, .is_private = true, .levelling = false}},
      {"Aeliana", {.gold = true, .bags = true, .bank = false, .is_private = false, .levelling = true}},
      // Accented and Cyrillic names match whatever their letter case.
      {"\u00e9lodie-Firemaw", {.gold = true, .bags = false, .bank = false, .is_private = false, .levelling = false}},
      {"\u0414\u0420\u0410\u041a\u041e\u041d-\u0413\u043e\u0440\u0434\u0443\u043d\u043d",
       {.gold = false, .bags = false, .bank = true, .is_private = true, .levelling = true}},
  };
  for (const auto& c : cases) EXPECT_EQ(share_for(s, c.key), c.expected) << c.key;
}

}  // namespace
}  // namespace lk
