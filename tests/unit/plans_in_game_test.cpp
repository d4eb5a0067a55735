// The Plans.lua the program writes, read back by the LK-Stats addon in the stand-in game
// (tests/addons), which prints what its plan panel shows.
#include <gtest/gtest.h>

#include <chrono>

#include "game/talent_plans.h"
#include "platform/platform.h"
#include "support/sandbox.h"

namespace lk {
namespace {

class PlansInGame : public test::Sandbox {};

TEST_F(PlansInGame, LkStatsShowsThePlansTheProgramWrote) {
  namespace fs = std::filesystem;
  const fs::path addons = root_ / "_forever_" / "Interface" / "AddOns";
  fs::create_directories(addons);
  fs::copy(fs::path(LK_SOURCE_DIR) / "addons" / "LK-Stats", addons / "LK-Stats");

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

  auto shown = platform::run_and_capture({LK_LUA, std::string(LK_SOURCE_DIR) + "/tests/addons/show_plans.lua",
                                (addons / "LK-Stats").string()},
                               {}, std::chrono::seconds(30));
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(shown->exit_code, 0) << shown->err;
  EXPECT_EQ(shown->out,
            "Fire \"raid\" / mainspec (spec 1, 51 points, level 60)\n"
            "Next: Impact (rank 5 of 5)\n"
            "link: https://talent.lk.example/wow-forever/mage#fire-raid\n");
}

}  // namespace
}  // namespace lk
