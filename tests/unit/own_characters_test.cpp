#include "game/own_characters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using Strings = std::vector<std::string>;

TEST(SameCharacter, MatchesTheLogsNamesToTheSavedKeys) {
  struct Case {
    const char* log_name;
    const char* char_key;
    bool same;
  };
  for (const Case& c : {
           Case{"Lyrandel-Dragon'sCall", "Lyrandel-Dragon'sCall", true},
           Case{"Lyrandel", "Lyrandel-Dragon'sCall", true},                // the log leaves out one's own realm
           Case{"Lyrandel-Dragon's Call", "Lyrandel-Dragon'sCall", true},  // realm as shown, or normalized
           Case{"Vaerin-Azjol-Nerub", "Vaerin-AzjolNerub", true},
           Case{"Vaerin-azjolnerub", "Vaerin-AzjolNerub", true},
           Case{"Lyrandel-Firemaw", "Lyrandel-Dragon'sCall", false},  // another realm's Lyrandel
           Case{"Lyrandela-Dragon'sCall", "Lyrandel-Dragon'sCall", false},
           Case{"lyrandel-Dragon'sCall", "Lyrandel-Dragon'sCall", false},  // names are written as the game writes them
           Case{"Ñandú-Thornvale", "Ñandú-Thornvale", true},
           Case{"", "Lyrandel-Dragon'sCall", false},
           Case{"-Dragon'sCall", "-Dragon'sCall", false},
       }) {
    EXPECT_EQ(same_character(c.log_name, c.char_key), c.same) << c.log_name << " / " << c.char_key;
  }
}

using OwnCharacters = test::Sandbox;

std::string db_with(const Strings& chars) {
  std::string text = "LarkspurDB = {\n\t[\"schema\"] = 2,\n\t[\"chars\"] = {\n";
  for (const auto& c : chars) text += "\t\t[\"" + c + "\"] = {\n\t\t},\n";
  return text + "\t},\n}\n";
}

TEST_F(OwnCharacters, AreTheSavedCharactersOfTheForeverFoldersInUse) {
  const auto wow = root_ / "World of Warcraft";
  const auto forever = test::make_client(wow, "_forever_");
  test::write_file(forever / "WTF/Account/ONE/SavedVariables/LK-Stats.lua", db_with({"Lyrandel-Dragon'sCall", "Aeliana-Firemaw"}));
  test::write_file(forever / "WTF/Account/TWO/SavedVariables/LK-Stats.lua", db_with({"Aeliana-Firemaw", "Brannoc-Thornvale"}));
  test::write_file(forever / "WTF/Account/THREE/SavedVariables/LK-Stats.lua", "LarkspurDB = {");  // being written
  // Another game's characters are not the ones whose pulls the page shows.
  const auto era = test::make_client(wow, "_classic_era_");
  test::write_file(era / "WTF/Account/ONE/SavedVariables/LK-Stats.lua", db_with({"Odalys-Thornvale"}));

  Settings s;
  s.wow_roots = {platform::path_to_utf8(wow)};
  EXPECT_EQ(own_characters(s), (Strings{"Aeliana-Firemaw", "Brannoc-Thornvale", "Lyrandel-Dragon'sCall"}));

  s.client_overrides[platform::path_to_utf8(forever)] = "ignore";
  EXPECT_EQ(own_characters(s), Strings{});
}

}  // namespace
}  // namespace lk
