/*
 * Tests how the tallies of a combat pull become summaries and how closed records become upload
 * payloads. An OpenPull holds per-player tallies, and close_pull turns it into a PullSummary with
 * rates, sorted players, sorted targets and sorted abilities; close_trash does the same for a
 * trash segment. build_pull_payloads puts pulls four to a payload and all trash in the first,
 * giving each payload a subject and an idempotency key. without_known_pulls drops records whose
 * ids were already sent, and PullPayloadText must write the same bytes as dumping the built trees.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "combatlog/parser.h"
#include "combatlog/pulls.h"

namespace lk {
namespace {

// A tally with only damage set, seen once at time zero.
PlayerTally tally_with_damage(std::int64_t damage) {
  PlayerTally t;
  t.damage = damage;
  t.seen(0);
  return t;
}

// Local and UTC starts are equal, so an end given as start plus N ms means the same span on both
// clocks.
OpenPull pull_at(std::int64_t start_ms) {
  OpenPull p;
  p.encounter_id = 1084;
  p.encounter = "Onyxia";
  p.difficulty_id = 9;
  p.zone = Zone{249, "Onyxia's Lair", 9};
  p.start_local_ms = start_ms;
  p.start_utc_ms = start_ms;
  return p;
}

// Tallies are reused from pull to pull: a reset one must be as good as new.
TEST(PlayerTallies, ResetGivesANewTally) {
  PlayerTally t;
  t.guid = "Player-1-0A";
  t.damage = t.boss_damage = t.healing = t.overheal = t.absorbs = t.damage_taken = t.avoidable_taken = 5;
  t.casts = t.interrupts = t.dispels = 2;
  t.seen(100);
  t.add_activity({0, 1500});
  t.last_swing_ms = 3;
  t.pending_cast = PendingCast{true, 7, 9};
  t.last_tick.set(7, 10);
  t.last_cast.set(7, 11);
  t.feign_ms = 12;
  t.pets.emplace("Wolf");
  t.consumables_used.emplace("Flask", 1);
  t.taken_by_ability.emplace(7, AbilityTaken{"Bite", 3, 1});
  t.recent_hits.push(LastHit{1.5, "Boss", 7, "Bite", 3, std::nullopt});
  t.deaths.push_back(Death{});
  // Shows the setup really changed the tally; otherwise the reset check below would pass on an
  // untouched tally.
  ASSERT_FALSE(t == PlayerTally{});
  t.reset();
  EXPECT_TRUE(t == PlayerTally{});
}

// The 40,000 ms fight time sets the duration although the window is 41 s: dps is 4000 / 40 = 100,
// and apm is 20 casts over 40/60 of a minute = 30.
TEST(PullSummaries, FightTimeSetsTheDurationAndCapsActivity) {
  OpenPull pull = pull_at(1'000'000);
  PlayerTally t = tally_with_damage(4000);
  t.casts = 20;
  t.add_activity({pull.start_local_ms - 5000, pull.start_local_ms + 45'000});  // reaches past both ends
  pull.players.emplace("Mage", std::move(t));
  // The arguments after the two empty maps are the local and UTC end (41 s after the start), the
  // success flag and the fight time in ms.
  const PullSummary s = close_pull(pull, {}, {}, pull.start_local_ms + 41'000, pull.start_utc_ms + 41'000, true, 40'000);
  EXPECT_EQ(s.duration_s, 40.0);
  EXPECT_EQ(s.ended_ms - s.started_ms, 41'000);
  const PlayerSummary& p = s.players.at(0);
  EXPECT_EQ(p.active_s, 40.0);  // clipped to the 41-second window, then capped at the duration
  EXPECT_EQ(p.active_pct, 100.0);
  EXPECT_EQ(p.dps, 100.0);
  EXPECT_EQ(p.apm, 30.0);
  EXPECT_EQ(s.success, true);
}

// A zero-length pull: the rates divide by one millisecond at least, so 7 damage gives 7 / 0.001 =
// 7000 dps and 3 healing gives 3000 hps.
TEST(PullSummaries, PullClosedAtItsStartHasFiniteRates) {
  OpenPull pull = pull_at(5000);
  PlayerTally t = tally_with_damage(7);
  t.casts = 1;
  t.healing = 3;
  pull.players.emplace("Mage", std::move(t));
  // Passing no success and no fight time leaves success unknown rather than false.
  const PullSummary s = close_pull(pull, {}, {}, 5000, 5000, std::nullopt, std::nullopt);
  EXPECT_EQ(s.duration_s, 0.0);
  const PlayerSummary& p = s.players.at(0);
  EXPECT_EQ(p.dps, 7000.0);  // 7 over one millisecond
  EXPECT_EQ(p.hps, 3000.0);
  EXPECT_TRUE(std::isfinite(p.apm));
  EXPECT_EQ(s.success, std::nullopt);
}

// Players named "nil" or "" are dropped however much they did, and players tied on damage go by
// name. At most eight abilities and ten targets are kept, largest first.
TEST(PullSummaries, PlayersTargetsAndAbilitiesAreSortedAndCut) {
  OpenPull pull = pull_at(0);
  pull.players.emplace("nil", tally_with_damage(1'000'000));
  pull.players.emplace("", tally_with_damage(1'000'000));
  pull.players.emplace("Bravo", tally_with_damage(50));
  pull.players.emplace("Alpha", tally_with_damage(50));
  PlayerTally tank = tally_with_damage(10);
  // Ability ids 1 to 12 take id × 10, so the amounts run from 10 up to 120.
  for (std::uint32_t id = 1; id <= 12; ++id) tank.taken_by_ability[id] = {"hit " + std::to_string(id), id * 10, 1};
  // Sorting by amount then key gives 12, 13, 11, 10, …, 6 as the eight kept, so index 7 is key 6.
  tank.taken_by_ability[13] = {"tie", 120, 2};  // ties with id 12 on amount: the smaller id first
  // The empty and "nil" pet names are dropped and the rest sorted.
  tank.pets = {"Wolf", "", "nil", "Bat"};
  pull.players.emplace("Tank", std::move(tank));
  // Whelp i took 100 + i % 3: whelps 2, 5 and 8 took 102, whelps 1, 4, 7 and 10 took 101, and
  // whelps 0, 3, 6 and 9 took 100.
  for (int i = 0; i < 11; ++i)
    pull.targets.emplace("Whelp " + std::to_string(i), TargetTally{"Whelp " + std::to_string(i), 11262, 100 + (i % 3)});
  // Whelps 0, 3, 6 and 9 did 100: of them the largest name ("Whelp 9") is dropped.

  const PullSummary s = close_pull(pull, {}, {}, 30'000, 30'000, false, std::nullopt);
  ASSERT_EQ(s.players.size(), 3u);
  EXPECT_EQ(s.players[0].name, "Alpha");
  EXPECT_EQ(s.players[1].name, "Bravo");
  // 50 + 50 + 10: the dropped players' million each is not in the group total.
  EXPECT_EQ(s.group_damage, 110);

  const PlayerSummary& tank_summary = s.players[2];
  ASSERT_EQ(tank_summary.taken_by_ability.size(), 8u);
  EXPECT_EQ(tank_summary.taken_by_ability[0], (AbilitySummary{12, "hit 12", 120, 1}));
  EXPECT_EQ(tank_summary.taken_by_ability[1].key, 13u);
  EXPECT_EQ(tank_summary.taken_by_ability[7].key, 6u);
  EXPECT_EQ(tank_summary.pets, (std::vector<std::string>{"Bat", "Wolf"}));

  ASSERT_EQ(s.targets.size(), 10u);
  EXPECT_EQ(s.targets.front().damage_taken, 102);
  for (const auto& t : s.targets) EXPECT_NE(t.name, "Whelp 9");
}

// The tally has no GUID, so the combatant record keyed by "Player-1-0B" is reached through the
// names map, which gives "Mage".
TEST(PullSummaries, CombatantFoundByNameWhenTheTallyHasNoGuid) {
  OpenPull pull = pull_at(0);
  pull.players.emplace("Mage", tally_with_damage(1));
  CombatantInfo info;
  info.spec_id = 63;
  // GearItem is slot, item id, item level, enchant, gems; slot 5 has an enchant and slot 1 has
  // none.
  info.gear = {GearItem{1, 100, 70, std::nullopt, {}}, GearItem{4, 101, 1, std::nullopt, {}},
               GearItem{5, 102, 80, 1891, {}}};
  // These auras join the start set {3, 1}, and the sorted, unique result is {1, 3, 9}.
  info.auras = {9, 3};
  pull.combatants.emplace("Player-1-0B", info);
  // The buffs at the start are the set from before the change during the pull.
  AuraMap auras;
  auras.emplace("Mage", AuraSet{3, 1});
  // Records Mage's set as it was before the change, so the pull sees {3, 1} and not the {5}
  // written next.
  pull.auras_at_start.before_change("Mage", auras);
  auras["Mage"] = {5};
  TextMap<std::string> names;
  names.emplace("Player-1-0B", "Mage");
  names.emplace("Player-1-0A", "Hunter");
  // The pull ends 1000 ms after its start of 0.
  const PlayerSummary p = close_pull(pull, names, auras, 1000, 1000, true, std::nullopt).players.at(0);
  EXPECT_EQ(p.spec_id, 63u);
  EXPECT_EQ(p.auras_at_pull, (std::vector<std::uint32_t>{1, 3, 9}));
  // (70 + 80) / 2 = 75, with slot 4 left out of the average.
  EXPECT_EQ(p.item_level, 75.0);  // the shirt in slot 4 does not count
  EXPECT_EQ(p.unenchanted_slots, std::vector<std::uint8_t>{1});
}

// This thread's processor time where the system gives it, so that other work on the machine
// does not count; else the time that passed.
double cpu_seconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(_WIN32)
  // Zero-initialised, so a failed call reads as time zero.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Whole seconds plus nanoseconds scaled to seconds.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#else
  // Steady-clock time since an arbitrary epoch; only differences of it mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

// One pull of `players` players who only dealt damage (their tallies learn no GUID, so each
// is found by name), read by a parser that has read it once already, so the memory of its size
// is in place as for the later pulls of an evening.
class BigPull {
 public:
  // Each player gets 12 swings at seconds 01 to 12, a GUID with i in eight hex digits and damage
  // 100 + i. For example, player 255 is "Player-1-000000FF" and hits for 355, so 2,000 players
  // make 24,000 damage lines.
  explicit BigPull(int players) : players_(players) {
    text_ = "10/30/2026 21:00:00.000  ENCOUNTER_START,1084,\"Onyxia\",9,40,249\n";
    for (int i = 0; i < players; ++i)
      for (int hit = 0; hit < 12; ++hit)
        text_ += fmt::format(
            "10/30/2026 21:00:{:02}.000  SWING_DAMAGE,Player-1-{:08X},\"Player{}-Realm\",0x514,0x0,"
            "Creature-0-1-249-1-10184-0D,\"Onyxia\",0xa48,0x0,{},-1,1,0,0,0,nil,nil,nil,nil\n",
            1 + hit, i, i, 100 + i);
    text_ += "10/30/2026 21:01:00.000  ENCOUNTER_END,1084,\"Onyxia\",9,40,1,60000\n";
    // A first reading whose pull is taken and thrown away, so the timed readings start warm.
    parser_.feed(text_, 0);
    parser_.take_closed();
  }
  // Processor seconds of one more reading.
  double read_once() {
    const double start = cpu_seconds();
    // The same text is fed again from offset 0, so each call reads exactly one more pull.
    parser_.feed(text_, 0);
    const auto records = parser_.take_closed();
    const double took = cpu_seconds() - start;
    // The check on the player count runs after the clock is read, so it is not part of the timing.
    EXPECT_EQ(std::get<PullSummary>(records.at(0)).players.size(), static_cast<std::size_t>(players_));
    return took;
  }

 private:
  int players_;
  std::string text_;
  // The local-offset function returns zero, so local time is taken as UTC.
  CombatLogParser parser_{builtin_parser_data(), [](std::int64_t) { return 0; }};
};

// A pull takes time in step with its players, not with their square: four times the players
// take less than twelve times as long. Linear reading measures four to nine here (8,000
// tallies no longer fit the processor's caches, more so on a busy machine), a search per
// player sixteen and more (the old lookup took 84 times as long for four times the players).
// The sizes are read in turn and the best of several readings of each kept, so a busy moment
// does not decide.
TEST(PullSummaries, APullIsLinearInItsPlayers) {
  // Both parsers are built, and have read their first time, before any timing begins.
  BigPull small_pull(2000), large_pull(8000);
  double small = 1e9, large = 1e9;
  // The two sizes take turns within each run, so a slow spell of the machine hits both sizes and
  // not just one.
  for (int run = 0; run < 7; ++run) {
    small = std::min(small, small_pull.read_once());
    large = std::min(large, large_pull.read_once());
  }
  // Linear reading gives a ratio near 4 and a search per player gives 16, so 12 separates them.
  EXPECT_LT(large, 12 * small) << "2,000 players " << small << " s, 8,000 players " << large << " s";
}

// A segment whose group damage is 0 closes to nothing; at 1 it closes and takes the zone's name.
TEST(PullSummaries, TrashBelowOneDamageIsDropped) {
  TrashSegment t;
  t.players["Mage"] = {0, 500, 3, 0};
  EXPECT_FALSE(close_trash(t, Zone{249, "Lair", 9}));
  t.group_damage = 1;
  auto s = close_trash(t, Zone{249, "Lair", 9});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->zone, "Lair");
}

// Every named player gets the same two-item gear, so equal gear sets can be shared; the pull lasts
// 60 s.
PullSummary pull_record(std::int64_t started_ms, std::vector<std::string> players_with_gear = {}) {
  PullSummary p;
  p.encounter_id = 1084;
  p.encounter = "Onyxia";
  p.difficulty_id = 9;
  p.started_ms = started_ms;
  p.ended_ms = started_ms + 60'000;
  for (const auto& name : players_with_gear) {
    PlayerSummary pl;
    pl.name = name;
    pl.gear = {GearItem{1, 16800, 76, 2543, {}}, GearItem{3, 16801, 76, std::nullopt, {7, 8}}};
    p.players.push_back(pl);
  }
  return p;
}

// A 5 s trash segment in instance 249 with one player, "Mage".
TrashSummary trash_record(std::int64_t started_ms) {
  TrashSummary t;
  t.instance_id = 249;
  t.started_ms = started_ms;
  t.ended_ms = started_ms + 5000;
  t.players = {{"Mage", 100, 0, 1, 0}};
  return t;
}

constexpr std::int64_t kEvening = 1'793'394'023'477;  // 2026-10-30 21:00:23.477 UTC

// Five pulls 10 minutes apart with trash one minute before them and after them all. Four pulls fit
// a payload, so two payloads result, and both trash records go in the first even though one comes
// after the fifth pull.
TEST(PullSummaries, FivePullsMakeTwoPayloadsWithTrashInTheFirst) {
  std::vector<ClosedRecord> records = {trash_record(kEvening - 60'000)};
  for (int i = 0; i < 5; ++i) records.push_back(pull_record(kEvening + i * 600'000));
  records.push_back(trash_record(kEvening + 4'000'000));
  // LogMeta gives log version 20, advanced logging, build "1.15.7" and project id 2; the encounter
  // list is empty and the skew is 0.
  const auto uploads =
      build_pull_payloads("WoWCombatLog.txt", LogMeta{20, true, "1.15.7", 2, std::nullopt}, records, {}, 0, "v1");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].payload["pulls"].size(), 4u);
  EXPECT_EQ(uploads[0].payload["trash"].size(), 2u);
  EXPECT_EQ(uploads[1].payload["pulls"].size(), 1u);
  EXPECT_TRUE(uploads[1].payload["trash"].empty());
  // Whole minutes since the epoch of the first pull's start, the last part of the subject.
  const std::int64_t first_minute = kEvening / 1000 / 60;
  EXPECT_EQ(uploads[0].subject, "WoWCombatLog.txt#p:1084:9:" + std::to_string(first_minute));
  EXPECT_TRUE(uploads[1].subject.starts_with("WoWCombatLog.txt#p:1084:9:"));
  EXPECT_NE(uploads[0].idempotency_key, uploads[1].idempotency_key);
  EXPECT_EQ(uploads[0].idempotency_key.size(), 32u);
  EXPECT_EQ(uploads[0].payload["source"],
            Json::parse(R"({"file":"WoWCombatLog.txt","parser":"1.0.0","parser_data":"v1","log_version":20,
                            "advanced":true,"build":"1.15.7","project_id":2})"));
}

TEST(PullSummaries, PullsAlreadySentAreLeftOutOfAnUploadMadeAgain) {
  // Changing the Priest's first item makes his gear differ from the Mage's, so there are two gear
  // sets.
  PullSummary second = pull_record(kEvening + 600'000, {"Priest"});
  second.players[0].gear[0].item_id = 19000;
  const std::vector<ClosedRecord> records = {trash_record(kEvening - 60'000), pull_record(kEvening, {"Mage"}), second};
  const UploadItem item = build_pull_payloads("log.txt", {}, records, {}, 0, "v1").at(0);
  ASSERT_EQ(item.payload["gear_sets"].size(), 2u);
  const auto ids = pull_summary_ids(item.payload);
  const std::string second_key = item.payload["pulls"][1]["pull_key"];
  // Each id is a record's key, "@", then its start in ms; pulls come first and trash after.
  ASSERT_EQ(ids, (std::vector<std::string>{item.payload["pulls"][0]["pull_key"].get<std::string>() + "@" +
                                               std::to_string(kEvening),
                                           second_key + "@" + std::to_string(kEvening + 600'000),
                                           item.payload["trash"][0]["trash_key"].get<std::string>() + "@" +
                                               std::to_string(kEvening - 60'000)}));

  // An unknown id changes nothing, so the item keeps its idempotency key.
  EXPECT_EQ(without_known_pulls(item, {"p:other@1"})->idempotency_key, item.idempotency_key);
  EXPECT_EQ(without_known_pulls(item, {ids.begin(), ids.end()}), std::nullopt);

  // Leaving out the first pull and the trash: the subject moves to the remaining pull's key and
  // the idempotency key is computed again from the smaller payload.
  const auto rest = without_known_pulls(item, {ids[0], ids[2]});
  ASSERT_TRUE(rest);
  EXPECT_EQ(pull_summary_ids(rest->payload), std::vector<std::string>{ids[1]});
  EXPECT_EQ(rest->subject, "log.txt#" + second_key);
  EXPECT_EQ(rest->idempotency_key, content_key(kPullSummariesKind, rest->payload));
  EXPECT_EQ(rest->payload["gear_sets"].size(), 1u) << "the gear of the pull left out goes with it";
  EXPECT_EQ(rest->payload["gear_sets"].begin().key(), rest->payload["pulls"][0]["players"][0]["gear_ref"]);
}

TEST(PullSummaries, APullAgainOfTheSameBossInTheSameMinuteIsNotTakenForTheFirst) {
  // A wipe 20 seconds in and the boss pulled again at once: one key, two real pulls.
  const auto minute_start = kEvening - kEvening % 60'000;
  const UploadItem first = build_pull_payloads("log.txt", {}, {pull_record(minute_start + 1'000)}, {}, 0, "v1").at(0);
  const UploadItem again = build_pull_payloads("log.txt", {}, {pull_record(minute_start + 40'000)}, {}, 0, "v1").at(0);
  ASSERT_EQ(first.payload["pulls"][0]["pull_key"], again.payload["pulls"][0]["pull_key"]);
  const auto known = pull_summary_ids(first.payload);
  // Ids carry the start in ms, so the second pull's id differs from the first's although its key
  // is the same.
  const auto kept = without_known_pulls(again, {known.begin(), known.end()});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->idempotency_key, again.idempotency_key);
  EXPECT_EQ(without_known_pulls(first, {known.begin(), known.end()}), std::nullopt);
}

// With only trash the subject uses "t:" plus the instance and the minute, and an unset log version
// is written as null. No records give no uploads.
TEST(PullSummaries, OnlyTrashOrNothing) {
  auto only_trash = build_pull_payloads("log.txt", {}, {trash_record(kEvening)}, {}, 0, "v1");
  ASSERT_EQ(only_trash.size(), 1u);
  EXPECT_EQ(only_trash[0].subject, "log.txt#t:249:" + std::to_string(kEvening / 1000 / 60));
  EXPECT_EQ(only_trash[0].payload["source"]["log_version"], nullptr);
  EXPECT_TRUE(build_pull_payloads("log.txt", {}, {}, {}, 0, "v1").empty());
}

// Both players' gear is equal, so a single gear set holds it and each player points to it through
// a 12-character gear_ref instead of an inline "gear".
TEST(PullSummaries, EqualGearIsSharedByReference) {
  const auto uploads =
      build_pull_payloads("log.txt", {}, {pull_record(kEvening, {"Mage", "Priest"})}, {}, 0, "v1");
  const Json& payload = uploads.at(0).payload;
  ASSERT_EQ(payload["gear_sets"].size(), 1u);
  const auto& players = payload["pulls"][0]["players"];
  EXPECT_EQ(players[0]["gear_ref"], players[1]["gear_ref"]);
  EXPECT_FALSE(players[0].contains("gear"));
  const std::string ref = players[0]["gear_ref"];
  EXPECT_EQ(ref.size(), 12u);
  // Entry 1 is the second item; its missing enchant is left out of the object.
  EXPECT_EQ(payload["gear_sets"][ref][1], Json::parse(R"({"slot":3,"item_id":16801,"ilvl":76,"gems":[7,8]})"));
}

// A pull takes its server start from an addon record of the same encounter and difficulty within
// two minutes, the nearest one winning. With no such record, the start minus the clock skew is
// used: s − 7.
TEST(PullSummaries, PullKeysUseTheAddonRecordElseTheClockSkew) {
  const std::int64_t s = kEvening / 1000;
  const std::vector<EncounterStart> encounters = {
      {1084, 9, s + 119, s + 119 - 30},  // within two minutes
      {1084, 9, s - 100, s - 100 - 30},  // closer: chosen
      {610, 9, s, s + 5000},             // another encounter
  };
  auto keyed = build_pull_payloads("log.txt", {}, {pull_record(kEvening)}, encounters, 7, "v1");
  // The record at s − 100 is nearer than the one at s + 119, so its server time, s − 130, is
  // chosen.
  EXPECT_EQ(keyed[0].payload["pulls"][0]["server_started_at"], s - 130);
  // A record 121 s away is beyond two minutes and is ignored.
  auto unkeyed = build_pull_payloads("log.txt", {}, {pull_record(kEvening)}, {{1084, 9, s + 121, 0}}, 7, "v1");
  const Json& pull = unkeyed[0].payload["pulls"][0];
  EXPECT_EQ(pull["server_started_at"], s - 7);
  EXPECT_EQ(pull["started_at"], s);
  EXPECT_EQ(pull["pull_key"], "p:1084:9:" + std::to_string((s - 7) / 60));
}

// Unset optionals and empty lists are left out of the JSON, except success, which is written as
// null.
TEST(PullSummaries, JsonLeavesOutWhatIsUnknownOrEmpty) {
  PullSummary p = pull_record(kEvening, {"Mage"});
  p.players[0].gear.clear();
  p.players[0].deaths = {Death{12.3, LastHit{12.1, "Onyxia", std::nullopt, std::nullopt, 900, std::nullopt}, {}}};
  p.difficulty_id.reset();
  const Json j = to_json(p);
  EXPECT_FALSE(j.contains("difficulty_id"));
  EXPECT_FALSE(j.contains("zone"));
  EXPECT_EQ(j["success"], nullptr);
  const Json& player = j["players"][0];
  for (const char* key : {"gear", "pets", "consumables_used", "auras_at_pull", "spec_id", "item_level", "talents"})
    EXPECT_FALSE(player.contains(key)) << key;
  // The killing blow's unset fields are left out, and only time, source and amount are written.
  EXPECT_EQ(player["deaths"][0], Json::parse(R"({"t":12.3,"killing_blow":{"t":12.1,"source":"Onyxia","amount":900}})"));
  EXPECT_TRUE(player["dps"].is_number_float());
  EXPECT_TRUE(player["damage"].is_number_integer());
}

// The payload text written straight from the records is byte for byte the dump of the payloads
// built as trees: every field set, names that need escaping or are not valid UTF-8, gear that
// changes between pulls, three uploads, trash before, between and after the pulls.
TEST(PullSummaries, PayloadTextIsTheDumpOfTheBuiltPayloads) {
  // Names with a quote, a backslash, non-ASCII bytes, an invalid byte and a newline exercise
  // escaping in both writers.
  PullSummary full = pull_record(kEvening, {"Mage", "Pr\"iest\\", "N\xC3\xB8rd \xF0\x9F\x98\x80", "bad \xFF name\n"});
  full.zone = "Onyxia's \"Lair\"";
  full.instance_id = 249;
  full.group_size = 40;
  full.success = true;
  full.duration_s = 61.3;
  full.group_damage = 5'003'000;
  full.targets = {{"Onyxia", 10184, 5'000'000}, {"Whelp \x01", std::nullopt, 3000}};
  PlayerSummary& mage = full.players[0];
  mage.spec_id = 63;
  mage.item_level = 71.4;
  mage.talents = "0-5\t3";
  mage.dps = 1234.5;
  mage.hps = 0.1;
  // A very large float checks that both writers format numbers the same way.
  mage.apm = 1e21;
  mage.seen_s = {0.0, 60.2};
  mage.deaths = {Death{12.3, LastHit{12.1, "Onyxia", 18431, "Bellowing Roar", 900, 12},
                       {LastHit{11.0, std::nullopt, 1, std::nullopt, 50, std::nullopt}}}};
  mage.consumables_used = {{"Major Mana Potion", 2}, {"\xC3\x86 flask", 1}};
  mage.auras_at_pull = {1, 25, 70000};
  mage.unenchanted_slots = {1, 16};
  mage.pets = {"Wolf"};
  mage.taken_by_ability = {{1, "Melee", 4000, 10}, {18431, "Flame \"Breath\"", 2500, 2}};
  // The Priest's gear now differs from the Mage's, so the payloads need more than one gear set.
  full.players[1].gear[0].item_id = 19000;

  std::vector<ClosedRecord> records = {trash_record(kEvening - 60'000)};
  // Nine pulls 10 minutes apart make payloads of 4, 4 and 1. Odd pulls drop the third player's
  // last item, so gear sets alternate, and trash falls before, between and after the pulls.
  for (int i = 0; i < 9; ++i) {
    PullSummary p = full;
    p.started_ms += i * 600'000;
    p.ended_ms += i * 600'000;
    if (i % 2) p.players[2].gear.pop_back();
    records.push_back(std::move(p));
    if (i == 4) records.push_back(trash_record(kEvening + 3'000'000));
  }
  records.push_back(trash_record(kEvening + 9'000'000));

  const LogMeta meta{20, true, "1.15.7", 2, std::nullopt};
  const auto built = build_pull_payloads("log.txt", meta, records, {}, 30, "v1");
  ASSERT_EQ(built.size(), 3u);
  // Built with the same file name, skew and parser-data label as the tree payloads above.
  const PullPayloadText text("log.txt", 30, "v1");
  std::vector<PullSummary> pulls;
  std::string trash;
  // Pulls are kept in order; trash entries are joined with commas, each filling in its key.
  for (const auto& record : records) {
    if (const auto* p = std::get_if<PullSummary>(&record)) {
      pulls.push_back(*p);
      continue;
    }
    std::string key;
    if (!trash.empty()) trash += ',';
    trash += text.trash_entry(std::get<TrashSummary>(record), key);
    EXPECT_TRUE(key.starts_with("t:249:")) << key;
  }
  for (std::size_t g = 0; g < built.size(); ++g) {
    // The pulls of payload g are those from 4g up to 4g + 4 or the end.
    const std::vector<PullSummary> group(pulls.begin() + static_cast<std::ptrdiff_t>(4 * g),
                                         pulls.begin() + static_cast<std::ptrdiff_t>(std::min(pulls.size(), 4 * g + 4)));
    std::string first_key;
    // Only the first payload carries the trash, and kTail closes the text.
    const std::string payload = text.head(group, meta, first_key) + (g == 0 ? trash : "") + std::string(PullPayloadText::kTail);
    EXPECT_EQ(payload, dump_compact(built[g].payload)) << g;
    EXPECT_EQ("log.txt#" + first_key, built[g].subject);
    // The idempotency key from the text equals the one computed from the tree.
    EXPECT_EQ(content_key_of_text(kPullSummariesKind, payload), built[g].idempotency_key);
  }

  // A non-empty starting value shows that head writes "" as the first key when it has no pulls.
  std::string no_pull = "unchanged";
  std::string key;
  const auto only_trash = build_pull_payloads("log.txt", {}, {trash_record(kEvening)}, {}, 30, "v1");
  EXPECT_EQ(text.head({}, {}, no_pull) + text.trash_entry(trash_record(kEvening), key) + std::string(PullPayloadText::kTail),
            dump_compact(only_trash.at(0).payload));
  EXPECT_EQ(no_pull, "");
  EXPECT_EQ("log.txt#" + key, only_trash[0].subject);
}

}  // namespace
}  // namespace lk
