#include "combatlog/pull_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "combatlog/pulls.h"
#include "support/failing_disk.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using PullStoreTest = test::Sandbox;

constexpr std::int64_t kNow = 1'780'000'000;  // UTC seconds
constexpr std::int64_t kDay = 86'400;

// A closed pull as the payloads carry it, started `age_s` before kNow; `n` tells pulls apart.
Json pull(int n, std::int64_t age_s) {
  PullSummary p;
  p.pull_key = "p:" + std::to_string(600 + n) + ":16:" + std::to_string((kNow - age_s) / 60);
  p.encounter_id = 600 + n;
  p.encounter = "Boss " + std::to_string(n);
  p.started_ms = (kNow - age_s) * 1000;
  p.ended_ms = p.started_ms + 90'000;
  p.duration_s = 90;
  return to_json(p);
}

Json payload(std::vector<Json> pulls) { return {{"pulls", std::move(pulls)}, {"trash", Json::array()}}; }

TEST_F(PullStoreTest, KeepsEachPullOnceAcrossReReadsAndRestarts) {
  const auto dir = pulls_dir();
  {
    PullStore store(dir, system_disk());
    ASSERT_TRUE(store.add("WoWCombatLog-1.txt", {payload({pull(1, 300), pull(2, 200)})}, kNow));
    // The log read again from an older checkpoint: the same pulls, grouped differently.
    ASSERT_TRUE(store.add("WoWCombatLog-1.txt", {payload({pull(2, 200)}), payload({pull(3, 100)})}, kNow));
    EXPECT_EQ(store.size(), 3u);
  }
  PullStore again(dir, system_disk());
  EXPECT_EQ(again.size(), 3u);
  ASSERT_TRUE(again.add("WoWCombatLog-1.txt", {payload({pull(1, 300), pull(3, 100)})}, kNow));
  // The same key with another start (a quick wipe and a second pull in one minute) is another pull.
  Json second = pull(3, 100);
  second["started_ms"] = second["started_ms"].get<std::int64_t>() + 20'000;
  ASSERT_TRUE(again.add("WoWCombatLog-2.txt", {payload({second})}, kNow));
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(read_kept_pulls(dir).size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(dir / "WoWCombatLog-1.txt.json"));
}

TEST_F(PullStoreTest, KeepsTheLastSixtyDaysAndAtMostFiveHundredPulls) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ages_s;
    std::size_t kept;
    std::int64_t oldest_kept_age_s;
  };
  std::vector<std::int64_t> many;
  for (int i = 0; i < 505; ++i) many.push_back(kDay + i * 600);
  const Case cases[] = {
      {"young and old", {kDay, 59 * kDay, 61 * kDay}, 2, 59 * kDay},
      {"more than the count", many, kKeptPulls, kDay + 499 * 600},
      {"all too old", {61 * kDay, 90 * kDay}, 0, 0},
      // A pull dated ahead (a clock gone wrong) would stay on top for ever.
      {"from the future", {-2 * kDay, -3600, kDay}, 2, kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_);
    std::vector<Json> pulls;
    for (std::size_t i = 0; i < c.ages_s.size(); ++i) pulls.push_back(pull(static_cast<int>(i), c.ages_s[i]));
    PullStore store(pulls_dir(), system_disk());
    ASSERT_TRUE(store.add("a.txt", {payload(pulls)}, kNow));
    EXPECT_EQ(store.size(), c.kept);
    const auto kept = read_kept_pulls(pulls_dir());
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept == 0) {
      EXPECT_FALSE(std::filesystem::exists(pulls_dir() / "a.txt.json"));
      continue;
    }
    std::int64_t oldest = kept.front()["started_ms"];
    for (const Json& p : kept) oldest = std::min<std::int64_t>(oldest, p["started_ms"]);
    EXPECT_EQ(oldest, (kNow - c.oldest_kept_age_s) * 1000);
  }
  // Time passes: trimming alone lets the pulls go that grew too old, and the emptied file with them.
  std::filesystem::remove_all(home_);
  PullStore store(pulls_dir(), system_disk());
  ASSERT_TRUE(store.add("a.txt", {payload({pull(1, kDay)})}, kNow));
  ASSERT_TRUE(store.trim(kNow + 60 * kDay));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(pulls_dir() / "a.txt.json"));
}

// The file keeps a log's pulls in start order however they arrive: in one batch, across
// batches, or from a file put out of order by hand.
TEST_F(PullStoreTest, KeepsEachLogInStartOrder) {
  auto starts = [&] {
    std::vector<std::int64_t> out;
    for (const Json& p : read_kept_pulls(pulls_dir())) out.push_back(p["started_ms"]);
    return out;
  };
  const std::vector<std::int64_t> in_order = {(kNow - 500) * 1000, (kNow - 400) * 1000, (kNow - 300) * 1000,
                                              (kNow - 200) * 1000, (kNow - 100) * 1000};
  {
    PullStore store(pulls_dir(), system_disk());
    ASSERT_TRUE(store.add("a.txt", {payload({pull(3, 300), pull(1, 500)})}, kNow));
    ASSERT_TRUE(store.add("a.txt", {payload({pull(5, 100), pull(2, 400)})}, kNow));
  }
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{in_order[0], in_order[1], in_order[2], in_order[4]}));
  const std::filesystem::path file = pulls_dir() / "a.txt.json";
  Json doc = parse_json_strict(read(file)).value();
  std::reverse(doc["pulls"].begin(), doc["pulls"].end());
  write(file, dump_compact(doc));
  PullStore store(pulls_dir(), system_disk());
  ASSERT_TRUE(store.add("a.txt", {payload({pull(4, 200)})}, kNow));
  EXPECT_EQ(starts(), in_order);
}

TEST_F(PullStoreTest, ABrokenFileStartsFreshAndIsKeptAsBroken) {
  for (const char* text : {"{", "[]", R"({"log": "a.txt", "pulls": {}})", R"({"log": "a.txt", "pulls": [], "pulls": []})"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove_all(home_);
    write(pulls_dir() / "a.txt.json", text);
    test::LogWatch watch;
    PullStore store(pulls_dir(), system_disk());
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(watch.saw("a.txt.json is unreadable ("));
    EXPECT_EQ(read(pulls_dir() / "a.txt.json.broken"), text);
    ASSERT_TRUE(store.add("a.txt", {payload({pull(1, 100)})}, kNow));
    EXPECT_EQ(read_kept_pulls(pulls_dir()).size(), 1u);
    EXPECT_EQ(read(pulls_dir() / "a.txt.json.broken"), text);
  }
}

// Anyone with the home folder can change the files: each kept pull is checked when it is read,
// what does not fit is left out, and one bad file costs nothing of the others.
TEST_F(PullStoreTest, PullsNotInTheKeptFormAreLeftOutAndTheRestStay) {
  const Json good = *kept_pull(pull(1, 300));
  const auto changed = [&](auto change) {
    Json p = good;
    change(p);
    return p;
  };
  std::vector<Json> bad = {
      changed([](Json& p) { p["players"] = Json::array({{{"name", 42}}}); }),
      changed([](Json& p) { p["players"][0]["name"] = 42; }),
      changed([](Json& p) { p["players"][0]["deaths"] = Json::array({{{"t", "soon"}}}); }),
      changed([](Json& p) { p["started_ms"] = 9'223'372'036'854'775'807LL; }),
      changed([](Json& p) { p["started_ms"] = 18'000'000'000'000'000'000ULL; }),
      changed([](Json& p) { p["ended_ms"] = -9'223'372'036'854'775'807LL; }),
      changed([](Json& p) { p["started_ms"] = 1.5e12; }),
      changed([](Json& p) { p["encounter"] = Json::array(); }),
      changed([](Json& p) { p["success"] = "yes"; }),
      changed([](Json& p) { p["targets"] = Json::array({{{"name", "Add"}}}); }),
      changed([](Json& p) { p.erase("duration_s"); }),
      changed([](Json& p) { p.erase("key"); }),
      Json::array(),
  };
  for (auto& p : bad) ASSERT_NE(p, good);
  // A good pull needs no zone or names: a log turned on inside a raid has none.
  const Json plain = changed([](Json& p) {
    p["zone"] = nullptr;
    p["key"] = "p:2:9:1";
    p["players"] = Json::array({{{"name", nullptr}, {"damage", 1}, {"dps", 0.5}, {"healing", 0}, {"hps", 0}, {"deaths", Json::array()}}});
  });
  std::vector<Json> mixed = bad;
  mixed.push_back(good);
  mixed.push_back(plain);
  write(pulls_dir() / "a.txt.json", Json{{"log", "a.txt"}, {"pulls", mixed}}.dump());
  // Nested 50,000 deep: refused by the parser, before anything recurses through it.
  std::string deep = R"({"log": "c.txt", "pulls": [)" + std::string(50'000, '[') + std::string(50'000, ']') + "]}";
  write(pulls_dir() / "c.txt.json", deep);
  Json other = *kept_pull(pull(2, 100));
  write(pulls_dir() / "b.txt.json", Json{{"log", "b.txt"}, {"pulls", {other}}}.dump());

  EXPECT_EQ(read_kept_pulls(pulls_dir()).size(), 3u);
  test::LogWatch watch;
  PullStore store(pulls_dir(), system_disk());
  EXPECT_EQ(store.size(), 3u);
  EXPECT_TRUE(watch.saw("a.txt.json: 13 of its pulls are not in the form of a kept pull and are left out; keeping a copy"));
  EXPECT_TRUE(watch.saw("c.txt.json is unreadable (nested deeper than 128 levels)"));
  EXPECT_TRUE(std::filesystem::exists(pulls_dir() / "a.txt.json.broken"));
  EXPECT_EQ(read(pulls_dir() / "c.txt.json.broken"), deep);
  // The next write leaves the good pulls alone in their file.
  ASSERT_TRUE(store.add("d.txt", {payload({pull(3, 50)})}, kNow));
  EXPECT_EQ(*parse_json_strict(read(pulls_dir() / "a.txt.json")), (Json{{"log", "a.txt"}, {"pulls", {good, plain}}}));
  EXPECT_FALSE(std::filesystem::exists(pulls_dir() / "c.txt.json"));
  EXPECT_EQ(read_kept_pulls(pulls_dir()).size(), 4u);
}

// A file is written again from the texts of its pulls kept since the last write; it must stay
// the compact form of what the store holds as pulls come, go and come back.
TEST_F(PullStoreTest, EachWriteIsTheCompactFormOfTheKeptPulls) {
  const std::filesystem::path file = pulls_dir() / "a.txt.json";
  auto expected = [](std::vector<Json> pulls) {
    std::vector<Json> kept;
    for (const Json& p : pulls) kept.push_back(*kept_pull(p));
    return dump_compact(Json{{"log", "a.txt"}, {"pulls", kept}}) + "\n";
  };
  PullStore store(pulls_dir(), system_disk());
  ASSERT_TRUE(store.add("a.txt", {payload({pull(1, 300), pull(2, 200)})}, kNow));
  EXPECT_EQ(read(file), expected({pull(1, 300), pull(2, 200)}));
  ASSERT_TRUE(store.add_kept("a.txt", kept_pulls(payload({pull(3, 100), pull(2, 200)})), kNow));
  EXPECT_EQ(read(file), expected({pull(1, 300), pull(2, 200), pull(3, 100)}));
  // Sixty days on the first pull is too old; when it comes again after it went, with other
  // figures, it is kept as it comes now.
  ASSERT_TRUE(store.trim(kNow + 60 * kDay - 250));
  EXPECT_EQ(read(file), expected({pull(2, 200), pull(3, 100)}));
  Json again = pull(1, 300);
  again["encounter"] = "Boss 1, read again";
  ASSERT_TRUE(store.add("a.txt", {payload({again, pull(4, 50)})}, kNow - kDay));
  EXPECT_EQ(read(file), expected({again, pull(2, 200), pull(3, 100), pull(4, 50)}));
}

TEST_F(PullStoreTest, AFailedWriteIsWrittenWithTheNextPulls) {
  test::FailingDisk disk;
  PullStore store(pulls_dir(), disk);
  disk.fail_write(1);
  EXPECT_FALSE(store.add("a.txt", {payload({pull(1, 200)})}, kNow));
  EXPECT_TRUE(read_kept_pulls(pulls_dir()).empty());
  ASSERT_TRUE(store.add("b.txt", {payload({pull(2, 100)})}, kNow));
  EXPECT_EQ(read_kept_pulls(pulls_dir()).size(), 2u);
}

TEST_F(PullStoreTest, KeepsWhatThePageShows) {
  PullSummary p;
  p.pull_key = "p:601:16:29666666";
  p.encounter_id = 601;
  p.encounter = "Boss";
  p.difficulty_id = 16;
  p.instance_id = 2657;
  p.zone = "Nerub-ar Palace";
  p.started_ms = kNow * 1000;
  p.ended_ms = p.started_ms + 61'000;
  p.duration_s = 61.04;
  p.success = false;
  p.group_damage = 3000;
  PlayerSummary low, high;
  low.name = "Low";
  low.damage = 1000;
  low.dps = 16.3934;
  high.name = "High";
  high.damage = 2000;
  high.dps = 32.78;
  Death late, early;
  late.t = 50;
  late.killing_blow.emplace();
  late.killing_blow->t = 50;
  late.killing_blow->source = "Boss";
  late.killing_blow->spell = "Slam";
  late.killing_blow->amount = 900;
  early.t = 12.5;
  early.last_hits.emplace_back().amount = 5;
  low.deaths = {late, early};
  p.players = {low, high};
  for (int i = 0; i < 7; ++i) p.targets.push_back({"Add " + std::to_string(i), std::nullopt, 100 * i});
  auto kept = kept_pull(to_json(p));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, Json::parse(R"({"key": "p:601:16:29666666", "encounter_id": 601, "encounter": "Boss",
    "difficulty_id": 16, "instance_id": 2657, "zone": "Nerub-ar Palace", "started_ms": 1780000000000,
    "ended_ms": 1780000061000, "duration_s": 61.0, "success": false, "group_damage": 3000, "group_healing": 0,
    "deaths": 2,
    "players": [
      {"name": "High", "damage": 2000, "dps": 32.8, "healing": 0, "hps": 0.0, "deaths": []},
      {"name": "Low", "damage": 1000, "dps": 16.4, "healing": 0, "hps": 0.0, "deaths": [
        {"t": 12.5, "killing_blow": null},
        {"t": 50.0, "killing_blow": {"amount": 900, "source": "Boss", "spell": "Slam"}}]}],
    "targets": [{"name": "Add 6", "damage_taken": 600}, {"name": "Add 5", "damage_taken": 500},
      {"name": "Add 4", "damage_taken": 400}, {"name": "Add 3", "damage_taken": 300},
      {"name": "Add 2", "damage_taken": 200}]})"))
      << kept->dump();
  EXPECT_FALSE(kept_pull(Json::parse(R"({"encounter": "no key"})")));
}

}  // namespace
}  // namespace lk
