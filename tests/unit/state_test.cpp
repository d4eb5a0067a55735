#include <gtest/gtest.h>

#include "core/state.h"
#include "support/failing_disk.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using StateTest = test::Sandbox;

State full_state() {
  State s;
  LogFileState log;
  log.identity = "0123456789abcdef01234567";
  log.size = 1u << 20;
  log.mtime = 1765000000;
  log.finished = true;
  log.checkpoint.offset = 4096;
  log.checkpoint.meta = {20, true, "1.15.7", 2, 18};
  log.checkpoint.zone = Zone{409, "Molten Core", std::nullopt};
  log.checkpoint.year_hint = 2026;
  log.checkpoint.tz_offset_min = -300;
  log.checkpoint.pet_owner = {{"Pet-0-1", "Player-1-2"}};
  log.checkpoint.guid_name = {{"Player-1-2", "Thrall"}};
  log.checkpoint.auras = {{"Thrall", {1, 25, 4000000000u}}};
  s.logs["C:\\WoW\\Logs\\WoWCombatLog.txt"] = log;
  s.sent = {{"character:Thrall-Realm", "abc"}};
  s.sv_mtimes = {{"levelling:/x/LK-Speed.lua", -5}, {"/x/LK-Stats.lua", 1765000000}};
  s.manifest_sequence = 18446744073709551615u;
  s.last_update_check = 5;
  s.guildbank_denied_until = 6;
  s.whoami = WhoAmI{"123", "Thrall", true, true, std::nullopt, "k1"};
  s.clock_skew_s = -3;
  s.pending_addon_updates = {{"/wow/_classic_era_", {"LK-Stats"}}};
  s.installed_version = "1.4.1";
  s.opt_in_refetch_at = 7;
  s.talent_plans = Json::parse(R"({"rev": 3, "characters": [1.5, null, "x"]})");
  s.talents_rev_seen = 3;
  s.talents_fetched_at = 8;
  s.installed_reported = "[]";
  s.installed_failed_at = 9;
  return s;
}

TEST_F(StateTest, RoundTripKeepsEveryField) {
  const State s = full_state();
  ASSERT_TRUE(save_state(system_disk(), state_path(), s));
  EXPECT_EQ(load_state(), s);
  EXPECT_FALSE(std::filesystem::exists(home_ / "state.tmp"));
}

TEST_F(StateTest, WrittenInFieldOrderWithNullsForAbsentValues) {
  ASSERT_TRUE(save_state(system_disk(), state_path(), State{}));
  auto on_disk = parse_ordered_json_strict(read(state_path()));
  ASSERT_TRUE(on_disk);
  std::vector<std::string> keys;
  for (auto& [k, v] : on_disk->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"logs", "sent", "sv_mtimes", "manifest_sequence", "last_update_check",
                                            "guildbank_denied_until", "whoami", "clock_skew_s",
                                            "pending_addon_updates", "installed_version", "opt_in_refetch_at",
                                            "talent_plans", "talents_rev_seen", "talents_fetched_at",
                                            "installed_reported", "installed_failed_at"}));
  EXPECT_TRUE((*on_disk)["whoami"].is_null());
  EXPECT_TRUE((*on_disk)["talent_plans"].is_null());

  // A log record spells out every checkpoint field, meta members only when known.
  auto log = log_file_state_to_json(LogFileState{});
  EXPECT_EQ(dump_compact(log),
            R"({"identity":"","size":0,"mtime":0,"checkpoint":{"offset":0,"meta":{},"zone":null,"year_hint":null,)"
            R"("tz_offset_min":null,"pet_owner":{},"guid_name":{},"auras":{}},"finished":false,"uploaded":false})");
}

TEST_F(StateTest, DamagedFilesStartFresh) {
  struct Case {
    const char* text;
    bool warns;
  };
  for (auto [text, warns] : {Case{"{}", false}, Case{R"({"logs": {"a": {}}})", false},
                             Case{R"({"manifest_sequence": -1})", true}, Case{R"({"logs": []})", true},
                             Case{R"({"logs": {"a": {"checkpoint": {"auras": {"x": [-1]}}}}})", true},
                             Case{R"({"sent": {}, "sent": {}})", true}, Case{"{", true}}) {
    std::filesystem::remove_all(home_);
    write(state_path(), text);
    test::LogWatch watch;
    State loaded = load_state();
    EXPECT_EQ(loaded.manifest_sequence, 0u) << text;
    EXPECT_EQ(watch.saw("state.json is unreadable ("), warns) << text;
    EXPECT_EQ(std::filesystem::exists(home_ / "state.json.broken"), warns) << text;
  }
}

TEST_F(StateTest, SavesAtMostEveryTwentySecondsUnlessForced) {
  StateSaver saver(state_path(), system_disk());
  State s;
  EXPECT_FALSE(saver.maybe_save(s, 1000, false));  // nothing changed
  saver.mark_dirty();
  EXPECT_TRUE(saver.maybe_save(s, 1000, false));
  s.manifest_sequence = 1;
  saver.mark_dirty();
  EXPECT_FALSE(saver.maybe_save(s, 1019, false));
  EXPECT_EQ(load_state().manifest_sequence, 0u);
  EXPECT_TRUE(saver.maybe_save(s, 1020, false));
  EXPECT_EQ(load_state().manifest_sequence, 1u);
  s.manifest_sequence = 2;
  EXPECT_TRUE(saver.maybe_save(s, 1021, true));  // shutdown
  EXPECT_EQ(load_state().manifest_sequence, 2u);
}

TEST_F(StateTest, AFailedSaveIsLoggedAndWaitsForTheNextChange) {
  write(root_ / "blocker", "x");
  StateSaver saver(root_ / "blocker" / "state.json", system_disk());
  saver.mark_dirty();
  test::LogWatch watch;
  EXPECT_TRUE(saver.maybe_save(State{}, 100, false));
  EXPECT_TRUE(watch.saw("WARN  cannot save state: "));
  EXPECT_FALSE(saver.dirty());
  EXPECT_FALSE(saver.maybe_save(State{}, 200, false));
}

TEST_F(StateTest, AFailedSaveKeepsTheOldFileWholeAndSavesOnceSpaceReturns) {
  for (const auto& failure : test::kDiskFailures) {
    State s;
    s.manifest_sequence = 1;
    ASSERT_TRUE(save_state(system_disk(), state_path(), s));
    const std::string before = read(state_path());
    test::FailingDisk disk;
    StateSaver saver(state_path(), disk);
    failure.arm(disk);
    s.manifest_sequence = 2;
    saver.mark_dirty();
    test::LogWatch watch;
    saver.maybe_save(s, 100, false);
    EXPECT_TRUE(watch.saw("WARN  cannot save state: ")) << failure.name;
    EXPECT_TRUE(watch.saw("No space left on device")) << failure.name;
    EXPECT_EQ(read(state_path()), before) << failure.name;
    EXPECT_EQ(test::temporary_files(home_), std::vector<std::filesystem::path>{}) << failure.name;

    disk.space_returned();
    s.manifest_sequence = 3;
    saver.mark_dirty();
    saver.maybe_save(s, 120, false);
    EXPECT_EQ(load_state().manifest_sequence, 3u) << failure.name;
  }
}

}  // namespace
}  // namespace lk
