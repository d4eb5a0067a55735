#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "combatlog/tailer.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  using namespace std::chrono;
  fs::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{unix_seconds}}));
}

std::string line(int second, const std::string& body) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "10/30/2026 21:%02d:%02d.000  ", second / 60 % 60, second % 60);
  return stamp + body + "\n";
}

// A boss pull from `second`, 20 seconds long, padded so the file passes 256 bytes.
std::string pull_text(int second, const std::string& boss = "Onyxia") {
  return line(second, "ENCOUNTER_START,1084,\"" + boss + "\",9,40,249") +
         line(second + 1, R"(SWING_DAMAGE,Player-1-0B,"Mage-Realm",0x514,0x0,Creature-0-1-249-1-10184-0D,"Onyxia",0xa48,0x0,)"
                          "500,-1,1,0,0,0,nil,nil,nil,nil") +
         line(second + 20, "ENCOUNTER_END,1084,\"" + boss + "\",9,40,1,20000");
}

class TailerTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    dir_ = root_ / "Logs";
    fs::create_directories(dir_);
    tails_.local_offset = [](std::int64_t) { return 0; };
  }

  fs::path log_file(const std::string& name = "WoWCombatLog.txt") const { return dir_ / name; }

  void append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::app) << text; }

  std::vector<TailOutput> tail(bool game_running = true, std::int64_t now = kNow, std::uint32_t retention = 14) {
    return tail_logs(logs_, dir_, tails_, builtin_parser_data(), retention, game_running, now);
  }

  LogFileState& record(const std::string& name = "WoWCombatLog.txt") { return logs_.at(log_file(name).string()); }

  static std::size_t pulls(const std::vector<TailOutput>& out) {
    std::size_t n = 0;
    for (const auto& o : out)
      for (const auto& r : o.records) n += std::holds_alternative<PullSummary>(r);
    return n;
  }

  fs::path dir_;
  std::map<std::string, LogFileState> logs_;
  LogTails tails_;
};

TEST_F(TailerTest, ListsCombatLogsOldestFirst) {
  write(log_file("WoWCombatLog-103026_210000.txt"), "a");
  write(log_file("wowcombatlog.TXT"), "b");
  write(log_file("WoWCombatLog.log"), "c");
  write(log_file("Other.txt"), "d");
  fs::create_directories(log_file("WoWCombatLog-dir.txt"));
  set_mtime(log_file("WoWCombatLog-103026_210000.txt"), kNow - 10);
  set_mtime(log_file("wowcombatlog.TXT"), kNow - 20);
  const auto files = list_combat_logs(dir_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "wowcombatlog.TXT");
  EXPECT_EQ(files[1].mtime, kNow - 10);
  EXPECT_TRUE(list_combat_logs(root_ / "missing").empty());
}

TEST_F(TailerTest, SmallFileGetsItsIdentityAt256Bytes) {
  const std::string first = line(0, "MAP_CHANGE,248");
  write(log_file(), first);
  set_mtime(log_file(), kNow);
  tail();
  EXPECT_EQ(record().identity, "");
  EXPECT_EQ(record().checkpoint.offset, first.size());
  EXPECT_FALSE(record().finished);

  std::string more;
  while (first.size() + more.size() < 300) more += line(1, "MAP_CHANGE,248");
  append(log_file(), more);
  set_mtime(log_file(), kNow);
  tail();
  EXPECT_EQ(record().identity.size(), 24u);
  EXPECT_EQ(record().checkpoint.offset, first.size() + more.size());
}

TEST_F(TailerTest, ReplacedFileIsReadFromTheStart) {
  write(log_file(), pull_text(0));
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 1u);
  const std::string old_identity = record().identity;

  test::LogWatch watch;
  write(log_file(), pull_text(0, "Onyxia's Twin") + pull_text(100, "Onyxia's Twin"));
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 2u);
  EXPECT_TRUE(watch.saw("WoWCombatLog.txt was replaced; starting it again"));
  EXPECT_NE(record().identity, old_identity);
}

TEST_F(TailerTest, ShorterFileIsReadFromTheStart) {
  const std::string text = pull_text(0) + pull_text(100);
  write(log_file(), text);
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 2u);

  test::LogWatch watch;
  fs::resize_file(log_file(), pull_text(0).size());  // same first 256 bytes, below the checkpoint
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 1u);
  EXPECT_TRUE(watch.saw("WoWCombatLog.txt got shorter; starting it again"));
  EXPECT_EQ(record().checkpoint.offset, pull_text(0).size());
}

TEST_F(TailerTest, AFileCutBackWithinAnOpenPullIsReadAgainFromItsCheckpoint) {
  // The second pull is under way when the file loses its last line (still longer than the
  // checkpoint before that pull), then the pull goes on and ends.
  const std::string done = pull_text(0);
  const std::string second = pull_text(100);
  const std::string lost = line(102, R"(SWING_DAMAGE,Player-1-0B,"Mage-Realm",0x514,0x0,Creature-0-1-249-1-10184-0D,)"
                                     R"("Onyxia",0xa48,0x0,7000,-1,1,0,0,0,nil,nil,nil,nil)");
  const std::size_t before_end = second.size() - line(120, R"(ENCOUNTER_END,1084,"Onyxia",9,40,1,20000)").size();
  write(log_file(), done + second.substr(0, before_end) + lost);
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 1u);
  ASSERT_EQ(record().checkpoint.offset, done.size());

  fs::resize_file(log_file(), done.size() + before_end);
  append(log_file(), second.substr(before_end));
  set_mtime(log_file(), kNow);
  const auto out = tail();
  ASSERT_EQ(pulls(out), 1u);

  std::map<std::string, LogFileState> fresh_logs;
  LogTails fresh_tails;
  fresh_tails.local_offset = tails_.local_offset;
  const auto fresh = tail_logs(fresh_logs, dir_, fresh_tails, builtin_parser_data(), 14, true, kNow);
  ASSERT_EQ(pulls(fresh), 2u);
  EXPECT_EQ(out[0].records.back(), fresh[0].records.back()) << "the same pull as a fresh read gives";
  EXPECT_EQ(std::get<PullSummary>(out[0].records.back()).group_damage, 500);
}

TEST_F(TailerTest, FinishedFileThatGrowsIsReadFromItsOldEnd) {
  write(log_file(), pull_text(0));
  set_mtime(log_file(), kNow - 400);
  EXPECT_EQ(pulls(tail(false)), 1u);
  EXPECT_TRUE(record().finished);
  EXPECT_EQ(record().checkpoint.offset, pull_text(0).size());
  record().uploaded = true;
  EXPECT_TRUE(tail(false).empty());  // same size: skipped

  append(log_file(), pull_text(200));
  set_mtime(log_file(), kNow);
  const auto out = tail();
  EXPECT_EQ(pulls(out), 1u);  // only the new one
  EXPECT_FALSE(record().finished);
  EXPECT_FALSE(record().uploaded);
}

TEST_F(TailerTest, WhenTheNewestFileCountsAsFinished) {
  struct Case {
    std::int64_t age;
    bool game_running;
    bool finished;
  };
  const Case cases[] = {{200, true, false}, {310, false, true}, {200, false, false}, {1801, true, true}, {1799, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    logs_.clear();
    tails_.by_path.clear();
    write(log_file(), pull_text(0));
    set_mtime(log_file(), kNow - c.age);
    tail(c.game_running);
    EXPECT_EQ(record().finished, c.finished);
  }
}

TEST_F(TailerTest, AnOlderFileFinishesAfterTwoQuietMinutes) {
  write(log_file("WoWCombatLog-1.txt"), pull_text(0));
  write(log_file("WoWCombatLog-2.txt"), pull_text(0));
  set_mtime(log_file("WoWCombatLog-1.txt"), kNow - 121);
  set_mtime(log_file("WoWCombatLog-2.txt"), kNow - 5);
  tail();
  EXPECT_TRUE(record("WoWCombatLog-1.txt").finished);
  EXPECT_FALSE(record("WoWCombatLog-2.txt").finished);
}

TEST_F(TailerTest, OldFileNeverReadIsMarkedDoneWithoutReading) {
  write(log_file("WoWCombatLog-old.txt"), pull_text(0));
  set_mtime(log_file("WoWCombatLog-old.txt"), kNow - 15 * 86400);
  EXPECT_TRUE(tail().empty());
  const LogFileState& r = record("WoWCombatLog-old.txt");
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(r.size, pull_text(0).size());
  EXPECT_EQ(r.identity, "");
  EXPECT_EQ(r.checkpoint.offset, 0u);
}

TEST_F(TailerTest, BacklogIsReadWithinTheBudgetOverThreeCalls) {
  std::string filler = line(0, "");  // lines of one long unknown event: cheap to read
  filler.insert(filler.size() - 1, std::string(1024 - filler.size(), 'x'));
  {
    std::ofstream out(log_file(), std::ios::binary);
    for (int i = 0; i < 100 * 1024; ++i) out << filler;
  }
  set_mtime(log_file(), kNow);
  const std::string key = log_file().string();
  for (std::uint64_t expected : {48ull << 20, 96ull << 20, 100ull << 20}) {
    tail();
    EXPECT_EQ(tails_.by_path.at(key).read_position, expected);
    EXPECT_EQ(record().checkpoint.offset, expected);
  }
}

TEST_F(TailerTest, PartialLastLineWaitsForItsEnd) {
  const std::string text = pull_text(0);
  const std::size_t cut = text.size() - 10;  // inside ENCOUNTER_END
  write(log_file(), text.substr(0, cut));
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 0u);
  EXPECT_EQ(tails_.by_path.at(log_file().string()).pending.size(), cut - text.rfind('\n', cut - 1) - 1);

  append(log_file(), text.substr(cut));
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 1u);
}

TEST_F(TailerTest, PartialLastLineIsParsedWhenTheFileFinishes) {
  const std::string text = pull_text(0);
  write(log_file(), text.substr(0, text.size() - 1));  // no final line break
  set_mtime(log_file(), kNow - 400);
  const auto out = tail(false);
  ASSERT_EQ(pulls(out), 1u);
  EXPECT_EQ(std::get<PullSummary>(out[0].records[0]).success, true);
  EXPECT_EQ(out[0].file_name, "WoWCombatLog.txt");
  EXPECT_TRUE(record().finished);
  EXPECT_TRUE(tails_.by_path.empty());
}

TEST_F(TailerTest, RestartResumesFromTheCheckpoint) {
  const std::string first = line(0, R"(ZONE_CHANGE,249,"Lair",9)") + pull_text(10);
  write(log_file(), first + pull_text(100).substr(0, 200));  // a second pull has begun
  set_mtime(log_file(), kNow);
  EXPECT_EQ(pulls(tail()), 1u);
  EXPECT_EQ(record().checkpoint.offset, first.size());

  tails_.by_path.clear();  // the program restarts
  write(log_file(), first + pull_text(100));
  set_mtime(log_file(), kNow);
  const auto out = tail();
  ASSERT_EQ(pulls(out), 1u);
  EXPECT_EQ(std::get<PullSummary>(out[0].records[0]).zone, "Lair");
}

}  // namespace
}  // namespace lk
