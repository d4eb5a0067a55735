// The program and its addons on common ground: the addons play an evening in the stand-in game
// (tests/standin_game) and the program reads what they saved; the program writes Plans.lua and
// LK-Stats shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "game/talent_plans.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class AddonsInGame : public test::Sandbox {
 protected:
  platform::ProcessOutput run(const std::vector<std::string>& argv) {
    auto out = platform::run_and_capture(argv, {"LK_HOME=" + home_.string()}, std::chrono::seconds(60));
    EXPECT_TRUE(out.has_value()) << argv.front();
    return out.value_or(platform::ProcessOutput{});
  }
  static std::string source(const std::string& path) { return std::string(LK_SOURCE_DIR) + "/" + path; }
};

TEST_F(AddonsInGame, TheProgramReadsWhatTheAddonsSaved) {
  const fs::path client = root_ / "_forever_";
  auto played = run({LK_LUA51, source("tests/standin_game/play.lua"), source("addons"), client.string()});
  ASSERT_EQ(played.exit_code, 0) << played.err;

  const fs::path account = client / "WTF" / "Account" / "LARKSPUR";
  auto read = [&](const fs::path& file, const char* variable) {
    auto dumped = run({LK_BINARY, "--dump-sv", file.string()});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    auto json = parse_json_strict(dumped.out);
    EXPECT_TRUE(json.has_value()) << file;
    return json.has_value() ? (*json)[variable] : Json();
  };

  const Json db = read(account / "SavedVariables" / "LK-Stats.lua", "LarkspurDB");
  EXPECT_EQ(db["schema"], Json(2));
  EXPECT_TRUE(db["schema"].is_number_integer());
  EXPECT_EQ(db["client"]["savedAt"].get<std::int64_t>() - db["client"]["serverSavedAt"].get<std::int64_t>(), 7);

  const Json& c = db["chars"]["Lyrandel-Dragon'sCall"];
  EXPECT_EQ(c["level"], Json(60));
  EXPECT_TRUE(c["avgItemLevel"].is_number_float());
  ASSERT_TRUE(c["gear"].is_array());
  EXPECT_EQ(c["gear"].size(), 18u);
  EXPECT_EQ(c["gear"][0], Json("16914:2545:::::::60"));
  EXPECT_EQ(c["attunements"], Json::parse(R"({"6602": true, "7848": true})"));
  EXPECT_EQ(c["talents"]["groups"].size(), 2u);
  EXPECT_EQ(c["talents"]["treeID"], Json(790));
  EXPECT_EQ(c["talents"]["trees"][1]["ranks"], Json("555202312333151"));
  EXPECT_EQ(c["look"]["customisation"]["options"][0]["colour"], Json("80808c"));
  ASSERT_EQ(c["look"]["appearance"].size(), 3u);
  EXPECT_EQ(c["look"]["appearance"][1]["source"], Json(52005));

  EXPECT_EQ(db["private"]["Lyrandel-Dragon'sCall"]["bags"]["containers"][0]["items"][0], Json("1:5:13444"));
  const Json& bank = db["guildBank"]["Ember Court-Dragon'sCall"];
  EXPECT_EQ(bank["log"].size(), 3u);
  EXPECT_EQ(bank["log"][0]["ago"], Json::parse(R"({"d": 1, "h": 3, "mo": 0, "y": 0})"));
  EXPECT_EQ(db["guildRoster"]["Ember Court-Dragon'sCall"]["members"][2],
            Json("Thrall-Dragon'sCall|2|Core ! Raider|60|SHAMAN"));

  ASSERT_EQ(db["sessions"].size(), 1u);
  const Json& session = db["sessions"][0];
  ASSERT_EQ(session["encounters"].size(), 3u);
  EXPECT_EQ(session["encounters"][0]["meter"]["players"]["Jaina-Dragon'sCall"], Json("MAGE,135846,170000.5,,,,,,,,"));
  EXPECT_EQ(session["encounters"][1]["meter"]["players"]["Grommash-Dragon'sCall"],
            Json("WARRIOR,132347,41000,,,,,15000,,1,58"));
  EXPECT_EQ(session["encounters"][1]["success"], Json(false));
  EXPECT_EQ(session["encounters"][0]["auras"], Json::parse("[23028, 9885, 10938]"));
  EXPECT_EQ(session["encounters"][0]["combatLog"], Json(true));
  ASSERT_EQ(session["loot"].size(), 3u);
  EXPECT_TRUE(std::regex_match(session["loot"][0]["pull"].get<std::string>(), std::regex("p:663:9:[0-9]+")));
  EXPECT_TRUE(db["gearSets"].contains(session["encounters"][0]["gearRef"].get<std::string>()));

  const Json speed = read(account / "Dragon's Call" / "Lyrandel" / "SavedVariables" / "LK-Speed.lua", "SwarmdrillDB");
  const Json& splits = speed["splits"];
  ASSERT_TRUE(splits.is_object()) << "levels 57 to 59 are no list from 1";
  EXPECT_EQ(splits["57"]["played"], Json(21000));
  EXPECT_TRUE(splits["59"]["played"].is_number_integer());
  EXPECT_GT(splits["59"]["played"].get<std::int64_t>(), 0);
  EXPECT_TRUE(read(account / "SavedVariables" / "LK-Speed.lua", "LKSpeedAccountDB").is_object());
}

TEST_F(AddonsInGame, LkStatsShowsThePlansTheProgramWrote) {
  const fs::path addons = root_ / "_forever_" / "Interface" / "AddOns";
  fs::create_directories(addons);
  fs::copy(source("addons/LK-Stats"), addons / "LK-Stats");

  // The scripted character's fire build: 10 points in Arcane, then Fire; Impact's fifth
  // rank is the point the character has yet to spend.
  Json nodes = {74, 74, 76, 76, 76, 75, 75, 75, 75, 75, 26, 26, 26, 26, 26, 34, 34, 34, 34, 34, 33, 33, 33, 33, 33, 32,
                32, 1141, 1141, 31, 29, 29, 29, 23, 23, 30, 30, 30, 1639, 1639, 1639, 24, 24, 24, 25, 35, 35, 35, 35, 35, 36};
  Json answer = {{"rev", 9},
                 {"characters",
                  {{{"name", "Lyrandel"},
                    {"class", "MAGE"},
                    {"plans",
                     {{{"group", 1},
                       {"id", 4711},
                       {"name", "Fire \"raid\" | main\tspec"},
                       {"level", 60},
                       {"code", "f3a9k2"},
                       {"link", "https://talent.lk.example/wow-forever/mage#fire-raid"},
                       {"nodes", nodes}}}}},
                   {{"name", "Thrall"}, {"class", "SHAMAN"}, {"plans", Json::array()}}}}};
  auto report = write_plans_lua(answer, 1767260000, "larkspur.example", {{"_forever_", addons}});
  ASSERT_TRUE(report);
  ASSERT_EQ(report->done, std::vector<std::string>{"_forever_"});

  auto shown = run({LK_LUA51, source("tests/standin_game/show_plans.lua"), (addons / "LK-Stats").string()});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Fire \"raid\" / mainspec (spec 1, 51 points, level 60)\n"
            "Next: Impact (rank 5 of 5)\n"
            "link: https://talent.lk.example/wow-forever/mage#fire-raid\n");
}

}  // namespace
}  // namespace lk
