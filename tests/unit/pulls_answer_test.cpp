#include "ui/pulls_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combatlog/raid_instances.h"

namespace lk {
namespace {

// A kept pull (combatlog/pull_store.h) with the members the answer reads.
Json kept(const std::string& key, std::int64_t started_ms, Json instance_id = nullptr, Json zone = nullptr,
          Json difficulty_id = nullptr) {
  return {{"key", key},
          {"started_ms", started_ms},
          {"ended_ms", started_ms + 60'000},
          {"instance_id", std::move(instance_id)},
          {"zone", std::move(zone)},
          {"difficulty_id", std::move(difficulty_id)},
          {"players", Json::array({{{"name", "Aerinwen-Thornvale"}}, {{"name", nullptr}}})},
          {"targets", Json::array()}};
}

TEST(PullsAnswer, NamesRaidsByIdWhereTheLogHasNoZoneAndTheirDifficultyWhereKnown) {
  const std::int64_t t = 1'780'000'000'000;
  const auto answer = pulls_answer({kept("a", t, 531, nullptr, 9), kept("b", t + 60'000, 531, nullptr, 0),
                                    kept("c", t + 120'000, 249, "Onyxias Hort", 148),
                                    kept("d", t + 180'000, 4242, nullptr, 777), kept("e", t + 240'000)},
                                   {"Aerinwen-Thornvale"});
  const auto& instances = answer["evenings"][0]["instances"];
  ASSERT_EQ(instances.size(), 4u);
  // Newest first: no instance at all, an unknown one, the log's own name (a German client's), the one
  // by its id.
  EXPECT_EQ(instances[0]["zone"], nullptr);
  EXPECT_EQ(instances[1]["zone"], nullptr);
  EXPECT_EQ(instances[2]["zone"], "Onyxias Hort");
  EXPECT_EQ(instances[3]["zone"], "Temple of Ahn'Qiraj");
  EXPECT_EQ(instances[3]["pulls"][0]["difficulty"], nullptr);  // 0: none given
  EXPECT_EQ(instances[3]["pulls"][1]["difficulty"], "40 Player");
  EXPECT_EQ(instances[2]["pulls"][0]["difficulty"], "20 Player");
  EXPECT_EQ(instances[1]["pulls"][0]["difficulty"], nullptr);
  EXPECT_EQ(instances[3]["pulls"][1]["players"][0]["mine"], true);
  EXPECT_EQ(instances[3]["pulls"][1]["players"][1]["mine"], false);
}

TEST(PullsAnswer, TheClassicEraRaidsHaveTheirNames) {
  const std::pair<std::int64_t, const char*> raids[] = {
      {249, "Onyxia's Lair"},  {309, "Zul'Gurub"},           {409, "Molten Core"}, {469, "Blackwing Lair"},
      {509, "Ruins of Ahn'Qiraj"}, {531, "Temple of Ahn'Qiraj"}, {533, "Naxxramas"},
  };
  for (const auto& [id, name] : raids) EXPECT_EQ(raid_instance_name(id), name) << id;
  EXPECT_EQ(raid_instance_name(0), std::nullopt);
  EXPECT_EQ(raid_instance_name(1454), std::nullopt);  // Orgrimmar is no raid
}

// The times at both ends of what the store lets through, and what it should not: grouping never
// overflows, and odd members cost nothing but themselves.
TEST(PullsAnswer, ExtremeTimesAndOddMembersStillAnswer) {
  const std::int64_t latest = 253'402'300'799'999;
  std::vector<Json> pulls = {kept("a", 0), kept("b", latest - 60'000), kept("c", INT64_MIN / 2)};
  pulls.push_back(kept("d", 5));
  pulls.back()["started_ms"] = 18'000'000'000'000'000'000ULL;
  pulls.back()["players"] = Json::array({{{"name", 42}}, "not a player"});
  pulls.push_back(kept("e", 0));
  pulls.back()["started_ms"] = "noon";
  const auto answer = pulls_answer(pulls, {"Aerinwen-Thornvale"});
  std::size_t count = 0;
  for (const auto& evening : answer["evenings"])
    for (const auto& instance : evening["instances"]) count += instance["pulls"].size();
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(answer["evenings"].size(), 4u);  // INT64_MIN / 2; 0 and "noon"; the latest; the huge one
}

}  // namespace
}  // namespace lk
