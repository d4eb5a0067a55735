#include <gtest/gtest.h>

#include <array>

#include "game/talent_plans.h"
#include "platform/process.h"
#include "platform/windows_side.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

const std::string kLinkPrefix = "https://talent.lk.example/wow-forever/";

Json plan(int group, int id, Json extra = Json::object()) {
  Json p = {{"group", group}, {"id", id}, {"name", "Deep Frost"}, {"code", "abc123"}, {"nodes", {11, 22, 33}}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

Json body_with(Json plans, Json character = Json::object()) {
  Json c = {{"name", "Jaina"}, {"class", "MAGE"}, {"plans", std::move(plans)}};
  for (auto& [k, v] : character.items()) c[k] = v;
  return {{"rev", 3}, {"characters", {c}}};
}

TEST(TalentPlans, NeedsARevision) {
  for (const char* text : {R"({"characters": []})", R"({"rev": -1})", R"({"rev": 1.0})", "[]"}) {
    auto r = parse_talent_plans(Json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "the plans have no revision");
  }
  auto empty = parse_talent_plans(Json::parse(R"({"rev": 0, "characters": "x"})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->characters.empty());
}

TEST(TalentPlans, CleaningAndLimits) {
  struct Case {
    const char* what;
    Json body;
    std::function<void(const TalentPlans&)> check;
  };
  const std::array cases = {
      Case{"second plan of group 1 and a group 3 dropped",
           body_with({plan(1, 10), plan(1, 11), plan(3, 12), plan(2, 13)}),
           [](auto& p) {
             ASSERT_EQ(p.characters[0].plans.size(), 2u);
             EXPECT_EQ(p.characters[0].plans[0].id, 10);
             EXPECT_EQ(p.characters[0].plans[1].id, 13);
           }},
      Case{"levels clamped", body_with({plan(1, 1, {{"level", 5}}), plan(2, 2, {{"level", 80}})}),
           [](auto& p) {
             EXPECT_EQ(p.characters[0].plans[0].level, 10);
             EXPECT_EQ(p.characters[0].plans[1].level, 60);
           }},
      Case{"missing level and name", body_with({[] { Json j = plan(1, 1); j.erase("name"); return j; }()}),
           [](auto& p) {
             EXPECT_EQ(p.characters[0].plans[0].level, 60);
             EXPECT_EQ(p.characters[0].plans[0].name, "Plan");
           }},
      Case{"class in mixed case", body_with({plan(1, 1)}, {{"class", "Mage"}}),
           [](auto& p) { EXPECT_TRUE(p.characters.empty()); }},
      Case{"class of three letters", body_with({plan(1, 1)}, {{"class", "DKN"}}),
           [](auto& p) { EXPECT_TRUE(p.characters.empty()); }},
      Case{"bar, control characters, 40 characters and trimming",
           body_with({}, {{"name", "\u00a0 Ja|i\tna" + std::string(50, 'x')}}),
           [](auto& p) { EXPECT_EQ(p.characters[0].name, "Ja/ina" + std::string(32, 'x')); }},  // cut at 40, then trimmed
      Case{"name that cleans to nothing", body_with({plan(1, 1)}, {{"name", " \t\u0085"}}),
           [](auto& p) { EXPECT_TRUE(p.characters.empty()); }},
      Case{"code with a hyphen", body_with({plan(1, 1, {{"code", "ab-c"}})}),
           [](auto& p) { EXPECT_TRUE(p.characters[0].plans.empty()); }},
      Case{"nodes bounds", body_with({plan(1, 1, {{"nodes", {0}}}), plan(1, 2, {{"nodes", {100000000}}}),
                                      plan(1, 3, {{"nodes", {1.0}}}), plan(2, 4, {{"nodes", Json::array()}})}),
           [](auto& p) {
             ASSERT_EQ(p.characters[0].plans.size(), 1u);
             EXPECT_EQ(p.characters[0].plans[0].id, 4);
           }},
      Case{"links", body_with({plan(1, 1, {{"link", kLinkPrefix + "mage#abc"}}),
                               plan(2, 2, {{"link", kLinkPrefix + "mage?x"}})}),
           [](auto& p) {
             EXPECT_EQ(p.characters[0].plans[0].link, kLinkPrefix + "mage#abc");
             EXPECT_EQ(p.characters[0].plans[1].link, "");
           }},
      Case{"over-long link", body_with({plan(1, 1, {{"link", kLinkPrefix + std::string(163, 'a')}})}),
           [](auto& p) { EXPECT_EQ(p.characters[0].plans[0].link, ""); }},
  };
  for (const auto& c : cases) {
    auto parsed = parse_talent_plans(c.body);
    ASSERT_TRUE(parsed) << c.what;
    SCOPED_TRACE(c.what);
    c.check(*parsed);
  }
}

TEST(TalentPlans, LuaTextIsExact) {
  Json body = {{"rev", 7},
               {"characters",
                {{{"name", "Jaina \"Frost\""}, {"class", "MAGE"},
                  {"plans", {plan(1, 5, {{"name", "AoE\\x"}, {"link", kLinkPrefix + "m"}}), plan(2, 6, {{"nodes", Json::array()}})}}},
                 {{"name", "Ünter"}, {"class", "WARRIOR"}}}}};
  auto parsed = parse_talent_plans(body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(plans_lua_text(*parsed, 1765000000, "site.example"),
            "-- Your talent plans from site.example, written by the Larkspur app. Don't edit: the app rewrites\n"
            "-- it when you press \"Send plans to the game\" on the site. /reload to load a new copy.\n"
            "local _, LK = ...\n"
            "LK.plans = { rev = 7, at = 1765000000, chars = {\n"
            "  [\"jaina \\\"frost\\\"\"] = { name = \"Jaina \\\"Frost\\\"\", class = \"MAGE\", plans = {\n"
            "    { group = 1, id = 5, name = \"AoE\\\\x\", level = 60, code = \"abc123\", link = \"" + kLinkPrefix +
                "m\", nodes = { 11, 22, 33 } },\n"
            "    { group = 2, id = 6, name = \"Deep Frost\", level = 60, code = \"abc123\", link = \"\", nodes = {  } },\n"
            "  } },\n"
            "  [\"Ünter\"] = { name = \"Ünter\", class = \"WARRIOR\", plans = {\n"
            "  } },\n"
            "} }\n");
  EXPECT_EQ(plans_summary(*parsed, "site.example"),
            "Talent plans now in the game:\n\nJaina \"Frost\": AoE\\x (spec 1, 3 points)\nJaina \"Frost\": Deep Frost (spec 2, 0 points)");
  EXPECT_EQ(plans_summary(TalentPlans{}, "site.example"),
            "No builds are set to In game on site.example, so LK-Stats shows no plan.");
}

using TalentPlansFiles = test::Sandbox;

TEST_F(TalentPlansFiles, WritesOnlyWhereLkStatsIsAndOnlyWhenChanged) {
  const auto with_addon = root_ / "a" / "Interface" / "AddOns";
  const auto without = root_ / "b" / "Interface" / "AddOns";
  write(with_addon / "LK-Stats" / "LK-Stats.toc", "## Interface: 11507\n");
  std::filesystem::create_directories(without);
  const std::vector<PlansTarget> targets = {{"_forever_", with_addon}, {"_other_", without}};
  const Json stored = body_with({plan(1, 1)});

  EXPECT_FALSE(write_plans_lua(nullptr, 1, "s", targets));
  test::LogWatch watch;
  auto first = write_plans_lua(stored, 100, "s", targets);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->done, std::vector<std::string>{"_forever_"});
  EXPECT_EQ(first->written, 1);
  EXPECT_TRUE(watch.saw("INFO  talent plans rev 3 written to _forever_"));
  EXPECT_TRUE(read(with_addon / "LK-Stats" / "Plans.lua").starts_with("-- Your talent plans from s,"));
  EXPECT_FALSE(std::filesystem::exists(with_addon / "LK-Stats" / "Plans.lua.lk-tmp"));
  EXPECT_FALSE(std::filesystem::exists(without / "LK-Stats"));

  test::LogWatch again;
  auto second = write_plans_lua(stored, 100, "s", targets);
  EXPECT_EQ(second->written, 0);
  EXPECT_EQ(second->done, std::vector<std::string>{"_forever_"});
  EXPECT_FALSE(again.saw("talent plans rev"));
  EXPECT_EQ(write_plans_lua(stored, 101, "s", targets)->written, 1);  // a new fetch time is a new text

  // The game can load it: real Lua runs the file the way the client does, with the addon table
  // (Linux's lua5.1; the Windows tests have none).
  if (!platform::runs_windows_natively()) {
    auto lua = platform::run_and_capture(
        {"/usr/bin/lua5.1", "-e",
         "local LK = {}; assert(loadfile(os.getenv('PLANS')))('LK-Stats', LK); "
         "assert(LK.plans.rev == 3 and LK.plans.chars.jaina.plans[1].nodes[3] == 33)"},
        {"PLANS=" + (with_addon / "LK-Stats" / "Plans.lua").string()}, std::chrono::seconds(10));
    ASSERT_TRUE(lua);
    EXPECT_EQ(lua->exit_code, 0) << lua->err;
  }

  std::filesystem::create_directories(with_addon / "LK-Stats" / "Plans.lua.lk-tmp" / "x");  // the temporary name is taken
  auto failed = write_plans_lua(stored, 102, "s", targets);
  ASSERT_EQ(failed->errors.size(), 1u);
  // The folder, the file, then the system's own words, which name no path again.
  const std::string named = "_forever_ (" + (with_addon / "LK-Stats" / "Plans.lua").string() + "): ";
  ASSERT_TRUE(failed->errors[0].starts_with(named)) << failed->errors[0];
  const std::string words = failed->errors[0].substr(named.size());
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.find("Plans.lua"), std::string::npos) << failed->errors[0];
}

}  // namespace
}  // namespace lk
