#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <regex>
#include <set>

#include "build_config.h"
#include "combatlog/pull_store.h"
#include "core/progress.h"
#include "core/state.h"
#include "platform/paths.h"
#include "support/engine_fixture.h"
#include "support/failing_disk.h"
#include "support/log_watch.h"

namespace lk {
namespace {

class EngineTest : public test::EngineFixture {
 protected:
  static std::string fixture_text() { return read(std::filesystem::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua"); }
  bool saved_time_recorded() {
    const auto& times = engine().state().sv_mtimes;
    return std::any_of(times.begin(), times.end(), [](const auto& t) { return t.first.ends_with("LK-Stats.lua"); });
  }

  // A pull of Onyxia from 21:00 plus `second`, 15 seconds long, with 500 damage by a mage.
  static std::string pull_text(int second) {
    const auto line = [](int s, const std::string& body) {
      return fmt::format("1/15/2027 21:{:02}:{:02}.000  {}\n", s / 60, s % 60, body);
    };
    return line(second, R"(ENCOUNTER_START,1084,"Onyxia",9,40,249)") +
           line(second + 1, R"(SWING_DAMAGE,Player-1-0B,"Mage-Realm",0x514,0x0,Creature-0-1-249-1-10184-0D,"Onyxia",)"
                            "0xa48,0x0,500,-1,1,0,0,0,nil,nil,nil,nil") +
           line(second + 15, R"(ENCOUNTER_END,1084,"Onyxia",9,40,0,15000)");
  }
  std::filesystem::path combat_log() const { return client_.dir / "Logs" / "WoWCombatLog-011527_205500.txt"; }
  std::string combat_log_key() const { return platform::path_to_utf8(combat_log()); }

  // The start times of the pulls waiting in the queue, one per pull.
  std::vector<std::int64_t> queued_pull_starts() const {
    std::vector<std::int64_t> starts;
    for (const Json& envelope : read_envelopes_of_kind(outbox_dir(), "pull-summaries"))
      for (const Json& pull : envelope["payload"]["pulls"]) starts.push_back(pull["started_ms"].get<std::int64_t>());
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  // The start times of the pulls kept for the page.
  static std::vector<std::int64_t> kept_pull_starts() {
    std::vector<std::int64_t> starts;
    for (const Json& pull : read_kept_pulls(pulls_dir())) starts.push_back(pull["started_ms"].get<std::int64_t>());
    std::sort(starts.begin(), starts.end());
    return starts;
  }
};

TEST_F(EngineTest, SavedDataIsSentOnceSettledAndOnlyWhatChanged) {
  pair();
  write_saved(fixture_text(), kT);
  now_ = kT + 2;
  engine().turn();
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(site_->stored_subjects().empty()) << "a file written 2 s ago may still be growing";

  now_ = kT + 5;
  engine().turn();
  const auto first = site_->stored_subjects();
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ(queued(), 0u);

  // Content that would make a new record, under the time already recorded: only a read of
  // the file could find it.
  std::string unseen = fixture_text();
  unseen.replace(unseen.find("[\"level\"] = 60"), 14, "[\"level\"] = 58");
  write_saved(unseen, kT);
  now_ = kT + 60;
  engine().turn();
  EXPECT_EQ(site_->stored_subjects().size(), first.size()) << "an unchanged file is not read again";

  // One character changes: only its record goes out.
  std::string text = fixture_text();
  text.replace(text.find("[\"level\"] = 60"), 14, "[\"level\"] = 59");
  write_saved(text, kT + 100);
  now_ = kT + 110;
  engine().turn();
  auto after = site_->stored_subjects();
  ASSERT_EQ(after.size(), first.size() + 1);
  EXPECT_EQ(after.back(), "Aeliana-Firemaw");

  // After a restart the file is read once for its encounters; nothing is queued from it,
  // not even what it holds beyond the records made at its recorded time.
  write_saved(unseen, kT + 100);
  restart();
  test::LogWatch watch;
  now_ = kT + 200;
  engine().turn();
  EXPECT_EQ(site_->stored_subjects().size(), after.size());
  EXPECT_FALSE(watch.saw("queued"));
  EXPECT_EQ(load_state().clock_skew_s, -3);
}

TEST_F(EngineTest, AWowAccountLeftOutIsNeitherReadNorSent) {
  pair();
  client_.left_out_accounts = {"ACCOUNT1"};
  write_saved(fixture_text(), kT);  // ACCOUNT1: Aeliana and the others on Firemaw
  std::string other = fixture_text();
  for (auto at = other.find("Firemaw"); at != std::string::npos; at = other.find("Firemaw", at)) other.replace(at, 7, "Nightfall");
  const auto other_file = client_.dir / "WTF" / "Account" / "ACCOUNT2" / "SavedVariables" / "LK-Stats.lua";
  write_at(other_file, other, kT);
  now_ = kT + 60;
  engine().turn();

  const auto subjects = site_->stored_subjects();
  EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(), [](const std::string& s) { return s.ends_with("-Nightfall"); }));
  EXPECT_TRUE(std::none_of(subjects.begin(), subjects.end(), [](const std::string& s) { return s.find("Firemaw") != std::string::npos; }))
      << fmt::format("{}", subjects);
  EXPECT_FALSE(engine().state().sv_mtimes.contains(platform::path_to_utf8(saved_file()))) << "the left-out file is not even read";

  const auto clients = ctx_.status.get().clients;
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].accounts, (std::vector<StatusAccount>{{"ACCOUNT1", false, false}, {"ACCOUNT2", true, false}}));
}

std::size_t count_lines(const test::LogWatch& watch, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : watch.lines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST_F(EngineTest, ARecordTooLargeEverToQueueIsReportedOnceAndTheRestGoesOn) {
  // Unpaired: the records stay in the queue, and no accepted upload clears the last error.
  std::string text = fixture_text();
  const std::string rank = "[\"guildRank\"] = \"Officer\"";
  text.replace(text.find(rank), rank.size(), "[\"guildRank\"] = \"" + std::string(600000, 'x') + "\"");
  write_saved(text, kT - 60);
  test::LogWatch watch;
  engine().turn();
  std::vector<std::string> characters;
  for (const auto& e : std::vector<OutboxEntry>(list_outbox(outbox_dir()).value()))
    if (e.kind == "character") characters.push_back(read_subject(outbox_dir(), e.name));
  EXPECT_FALSE(characters.empty()) << "the other records are queued";
  EXPECT_EQ(std::count(characters.begin(), characters.end(), "Aeliana-Firemaw"), 0);
  EXPECT_EQ(count_lines(watch, "over the 524288 limit"), 1u);
  ASSERT_TRUE(ctx_.status.get().last_error);
  EXPECT_TRUE(std::regex_match(*ctx_.status.get().last_error,
                               std::regex("character Aeliana-Firemaw is 6\\d{5} bytes, over the 524288 limit")))
      << *ctx_.status.get().last_error;
  EXPECT_TRUE(saved_time_recorded()) << "the file counts as handled";

  for (int i = 1; i <= 3; ++i) {
    now_ += 10;
    engine().turn();
  }
  EXPECT_EQ(count_lines(watch, "over the 524288 limit"), 1u) << "the file is not read again for it";
}

TEST_F(EngineTest, AFullQueueIsWaitedOutNotReadAgainst) {
  // Unpaired, so no upload batch empties the queue behind the test's back.
  const std::filesystem::path piled[] = {outbox_dir() / "00000000000000000001_character_old1.json.gz",
                                         outbox_dir() / "00000000000000000002_character_old2.json.gz"};
  for (const auto& file : piled) {
    write(file, "");
    std::filesystem::resize_file(file, kMaxQueueBytes / 2);  // sparse
  }
  write_saved(fixture_text(), kT - 60);
  test::LogWatch watch;
  engine().turn();
  const std::string full = "the upload queue is full";
  const std::size_t refusals = count_lines(watch, full);
  ASSERT_GT(refusals, 0u);
  EXPECT_EQ(queued(), 2u);
  EXPECT_FALSE(saved_time_recorded()) << "the file is read again once there is room";

  for (int i = 1; i <= 3; ++i) {
    now_ += 10;
    engine().turn();
  }
  EXPECT_EQ(count_lines(watch, full), refusals) << "while the queue stays full the file is not read again";

  std::filesystem::remove(piled[0]);  // an upload made room
  now_ += 10;
  engine().turn();
  EXPECT_GT(queued(), 1u);
  EXPECT_TRUE(saved_time_recorded());
}

// A queue folder that cannot be listed may hold uploads: the page says so, never "Up to date".
TEST_F(EngineTest, AQueueThatCannotBeReadIsShownNotTakenForEmpty) {
  pair();
  write(outbox_dir(), "not a folder");
  write_saved(fixture_text(), kT - 60);
  engine().turn();
  Status status = ctx_.status.get();
  EXPECT_EQ(status.phase, "Stopped");
  ASSERT_TRUE(status.last_error);
  EXPECT_TRUE(status.last_error->starts_with("Uploads wait: the upload queue cannot be read (")) << *status.last_error;
  EXPECT_TRUE(site_->stored_subjects().empty());

  std::filesystem::remove(outbox_dir());
  create_outbox_folders(outbox_dir());
  for (int i = 0; i < 3; ++i) {
    now_ += 10;
    engine().turn();
  }
  status = ctx_.status.get();
  EXPECT_NE(status.phase, "Stopped");
  EXPECT_FALSE(status.last_error) << *status.last_error;
  EXPECT_FALSE(site_->stored_subjects().empty());
}

TEST_F(EngineTest, WhilePausedNothingIsReadOrSentButTheStatusGoesOn) {
  pair();
  write_saved(fixture_text(), kT - 60);
  auto settings = ctx_.settings.get();
  settings.paused = true;
  ctx_.settings.set(settings);
  engine().turn();
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(site_->stored_subjects().empty());
  EXPECT_TRUE(load_state().sv_mtimes.empty());
  EXPECT_EQ(ctx_.status.get().phase, "Paused");
  ASSERT_EQ(ctx_.status.get().clients.size(), 1u);
}

TEST_F(EngineTest, UploadNowEndsTheBackOff) {
  pair();
  site_->fault({{"path", "/api/upload"}, {"mode", "drop"}});
  write_saved(fixture_text(), kT - 60);
  engine().turn();
  ASSERT_GT(queued(), 0u);
  EXPECT_EQ(ctx_.status.get().phase, "Waiting");
  now_ += 1;
  engine().turn();
  EXPECT_TRUE(site_->stored_subjects().empty()) << "the back-off holds the next batch";

  EXPECT_TRUE(engine().handle(command::UploadNow{}));
  now_ += 1;
  engine().turn();
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(site_->stored_subjects().empty());
}

TEST_F(EngineTest, QuitAmongWaitingCommandsEndsTheCycleAtOnce) {
  State state;
  state.sv_mtimes["marker"] = 1;
  ASSERT_TRUE(save_state(system_disk(), state_path(), state));
  ctx_.send(command::Rescan{});
  ctx_.send(command::Quit{});
  ctx_.send(command::UploadNow{});  // would empty sv_mtimes
  engine().run();
  EXPECT_EQ(load_state().sv_mtimes.count("marker"), 1u);
}

TEST_F(EngineTest, TheCycleEndsAndSavesWhenEverySenderIsGone) {
  ctx_.commands.set(std::nullopt);
  engine().run();  // would wait 45 s per turn while a sender lived
  EXPECT_EQ(load_state().installed_version, std::string(build::kVersion));
}

TEST_F(EngineTest, WithoutAKeyNothingTalksToTheSite) {
  write_saved(fixture_text(), kT - 60);
  engine().start();
  engine().turn();
  const Status status = ctx_.status.get();
  EXPECT_EQ(status.phase, "Not paired");
  EXPECT_FALSE(status.paired);
  EXPECT_GT(queued(), 0u) << "the data waits in the queue for a pairing";
  const Json received = site_->received();
  for (const auto& request : received["requests"])
    EXPECT_FALSE(request.dump().find("/api/") != std::string::npos) << request.dump();
}

TEST_F(EngineTest, StartChecksTheKeyAndAppliesTheAccountSettings) {
  pair();
  engine().start();
  engine().save_state_now();
  ASSERT_TRUE(load_state().whoami);
  EXPECT_EQ(load_state().whoami->name, "Devsite Tester");
  EXPECT_TRUE(ctx_.settings.get().site) << "the site settings are in place";
  EXPECT_EQ(site_->received()["settings_applied"], Json::array({1}));
  engine().turn();
  EXPECT_EQ(site_->received()["installed"].size(), 1u) << "the installed report went out";
}

TEST_F(EngineTest, AWipeAndAPullAgainInTheSameMinuteBothGoOutOnceEach) {
  // The game is writing the log: the first pull closes in one turn, the second in the next.
  write_at(combat_log(), pull_text(0), now_);
  engine().turn();
  ASSERT_EQ(queued_pull_starts().size(), 1u);
  const std::int64_t first = queued_pull_starts()[0];

  now_ += 10;
  write_at(combat_log(), pull_text(0) + pull_text(30), now_);
  engine().turn();
  EXPECT_EQ(queued_pull_starts(), (std::vector<std::int64_t>{first, first + 30'000}))
      << "one boss, one minute, two real pulls";
  const auto envelopes = read_envelopes_of_kind(outbox_dir(), "pull-summaries");
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0]["payload"]["pulls"][0]["pull_key"], envelopes[1]["payload"]["pulls"][0]["pull_key"])
      << "the key the site matches uploaders by stays the minute's";

  // A hard stop before the checkpoint was saved: the log is read again from its start, and
  // neither pull goes out a second time.
  restart();
  State state = load_state();
  state.logs.clear();
  ASSERT_TRUE(save_state(system_disk(), state_path(), state));
  now_ += 10;
  engine().turn();
  EXPECT_EQ(queued_pull_starts().size(), 2u);
  EXPECT_EQ(engine().state().logs.at(combat_log_key()).checkpoint.offset, 2 * pull_text(0).size());
  EXPECT_EQ(kept_pull_starts(), queued_pull_starts()) << "kept for the page once each";
}

TEST_F(EngineTest, PullsTheQueueRefusedAreReadAgainAfterAStop) {
  // A log the game is done with, but the queue cannot take anything (its folder is gone).
  write_at(combat_log(), pull_text(0) + pull_text(100), now_ - 400);
  engine();
  std::filesystem::remove_all(outbox_dir());
  write(outbox_dir(), "not a folder");
  engine().turn();
  EXPECT_TRUE(ctx_.status.get().last_error);
  const LogFileState held = engine().state().logs.at(combat_log_key());
  EXPECT_FALSE(held.finished) << "a log whose pulls are not all queued is not done with";
  EXPECT_FALSE(held.uploaded);
  EXPECT_EQ(held.checkpoint.offset, 0u) << "the checkpoint stays before the refused pulls";
  now_ += 10;
  engine().turn();  // still refused: nothing moves
  EXPECT_FALSE(engine().state().logs.at(combat_log_key()).finished);
  EXPECT_EQ(kept_pull_starts().size(), 2u) << "the page shows the pulls the queue could not take yet";

  restart();
  EXPECT_EQ(load_state().logs.at(combat_log_key()).checkpoint.offset, 0u);
  std::filesystem::remove(outbox_dir());
  create_outbox_folders(outbox_dir());
  now_ += 10;
  engine().turn();
  EXPECT_EQ(queued_pull_starts().size(), 2u) << "both pulls arrive after the restart";
  EXPECT_EQ(kept_pull_starts(), queued_pull_starts());
  EXPECT_TRUE(engine().state().logs.at(combat_log_key()).finished);
}

TEST_F(EngineTest, AFullQueueHoldsTheCombatLogsWhereTheyAre) {
  const std::filesystem::path piled[] = {outbox_dir() / "00000000000000000001_character_old1.json.gz",
                                         outbox_dir() / "00000000000000000002_character_old2.json.gz"};
  for (const auto& file : piled) {
    write(file, "");
    std::filesystem::resize_file(file, kMaxQueueBytes / 2);  // sparse
  }
  write_at(combat_log(), pull_text(0), now_ - 400);
  test::LogWatch watch;
  engine().turn();
  const std::string full = "the upload queue is full";
  const std::size_t refusals = count_lines(watch, full);
  ASSERT_GT(refusals, 0u);
  EXPECT_EQ(engine().state().logs.at(combat_log_key()).checkpoint.offset, 0u);

  for (int i = 1; i <= 3; ++i) {
    now_ += 10;
    engine().turn();
  }
  EXPECT_EQ(count_lines(watch, full), refusals) << "while the queue stays full the log is not read again";
  EXPECT_FALSE(engine().state().logs.at(combat_log_key()).finished);

  std::filesystem::remove(piled[0]);  // an upload made room
  now_ += 10;
  engine().turn();
  EXPECT_EQ(queued_pull_starts().size(), 1u);
  EXPECT_TRUE(engine().state().logs.at(combat_log_key()).finished);
}

// A log larger than several turns' reading shows its progress from the second turn on, rising
// every turn, and none once it is read to its end.
TEST_F(EngineTest, ABacklogOfCombatLogShowsRisingProgressUntilItIsRead) {
  std::string log;
  for (int i = 0; log.size() < 5 * 4096; ++i) log += pull_text(i * 30);
  write_at(combat_log(), log, now_ - 400);
  log_read_budget_ = 4096;

  engine().turn();
  EXPECT_FALSE(ctx_.status.get().progress) << "shown only once the work has run a second";
  std::vector<int> percents;
  for (int turn = 0; turn < 10 && !engine().state().logs.at(combat_log_key()).finished; ++turn) {
    now_ += 10;
    engine().turn();
    if (const auto progress = ctx_.status.get().progress) {
      EXPECT_EQ(progress->name, "Reading combat logs");
      EXPECT_EQ(progress->total, log.size());
      percents.push_back(progress_percent(*progress));
    }
  }
  EXPECT_TRUE(engine().state().logs.at(combat_log_key()).finished);
  EXPECT_FALSE(ctx_.status.get().progress);
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<>()), percents.end())
      << "rising every turn: " << fmt::format("{}", fmt::join(percents, " "));
  EXPECT_EQ(queued_pull_starts().size(), log.size() / pull_text(0).size());
}

// While no game runs a backlog is read turn after turn without the wait; while one runs, or
// once the logs are read to their ends, the cycle waits as before.
TEST_F(EngineTest, ABacklogIsReadWithoutWaitingOnlyWhileNoGameRuns) {
  std::string log;
  for (int i = 0; log.size() < 5 * 4096; ++i) log += pull_text(i * 30);
  write_at(combat_log(), log, now_ - 400);
  log_read_budget_ = 4096;

  processes_.wow_running = true;
  engine().turn();
  now_ += 10;
  EXPECT_EQ(engine().next_wait(engine().turn()), std::chrono::seconds(kShortWait)) << "a game runs: the budget waits";

  processes_.wow_running = false;
  int turns = 0;
  for (; turns < 10 && !engine().state().logs.at(combat_log_key()).finished; ++turns) {
    now_ += 1;
    const bool short_wait = engine().turn();
    if (!engine().state().logs.at(combat_log_key()).finished) {
      EXPECT_EQ(engine().next_wait(short_wait), std::chrono::seconds(0)) << "turn " << turns;
    }
  }
  EXPECT_TRUE(engine().state().logs.at(combat_log_key()).finished);
  EXPECT_GT(turns, 1) << "still a budget at a time";
  EXPECT_EQ(engine().next_wait(engine().turn()), std::chrono::seconds(kShortWait))
      << "nothing left to read; the queued pulls wait for an upload";
  EXPECT_EQ(queued_pull_starts().size(), log.size() / pull_text(0).size());
}

// The disk fills during a turn that queues a changed character and a boss pull, at the first,
// second or third write of the turn: wherever it happens, the failure is shown, the state keeps
// its old bytes, nothing half-written stays, and once space returns both go out by themselves.
class EngineFullDiskTest : public EngineTest, public testing::WithParamInterface<int> {};

TEST_P(EngineFullDiskTest, NothingIsLostAndEverythingGoesOutOnceSpaceReturns) {
  test::FailingDisk disk;
  ctx_.disk = &disk;
  pair();
  write_saved(fixture_text(), now_ - 60);
  engine().turn();
  engine().save_state_now();
  const std::size_t sent_before = site_->received()["uploads"].size();
  ASSERT_GT(sent_before, 0u);
  const std::string state_before = read(state_path());

  disk.run_out_during_write(GetParam());
  now_ += 60;
  std::string text = fixture_text();
  text.replace(text.find("[\"level\"] = 60"), 14, "[\"level\"] = 42");
  write_saved(text, now_ - 10);
  write_at(combat_log(), pull_text(0), now_ - 400);
  engine().turn();
  now_ += 60;
  test::LogWatch watch;
  engine().turn();
  engine().save_state_now();
  const auto error = ctx_.status.get().last_error;
  ASSERT_TRUE(error) << "a queue that cannot be written is shown";
  EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
  EXPECT_TRUE(watch.saw("WARN  cannot save state: "));
  EXPECT_EQ(read(state_path()), state_before) << "the old state is kept whole";
  EXPECT_EQ(test::temporary_files(home_), std::vector<std::filesystem::path>{});

  disk.space_returned();
  now_ += 60;
  engine().turn();
  engine().save_state_now();
  const Json uploads = site_->received()["uploads"];
  ASSERT_EQ(uploads.size(), sent_before + 2) << uploads.dump();
  std::multiset<std::string> kinds;
  for (const auto& u : uploads) kinds.insert(u["kind"].get<std::string>() + " " + u["subject"].get<std::string>());
  EXPECT_EQ(kinds.count("character Aeliana-Firemaw"), 2u) << "the level 42 record came through";
  EXPECT_EQ(uploads.back()["kind"], "pull-summaries") << "the pull read while the disk was full came through";
  EXPECT_EQ(ctx_.status.get().last_error, std::nullopt);
  EXPECT_NE(read(state_path()), state_before) << "the state saves again";
}

INSTANTIATE_TEST_SUITE_P(AtEachWrite, EngineFullDiskTest, testing::Values(1, 2, 3));

}  // namespace
}  // namespace lk
