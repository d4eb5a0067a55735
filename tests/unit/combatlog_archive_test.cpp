#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "combatlog/archive.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86400;

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  using namespace std::chrono;
  fs::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{unix_seconds}}));
}

std::int64_t mtime_of(const fs::path& p) {
  using namespace std::chrono;
  return floor<seconds>(file_clock::to_sys(fs::last_write_time(p))).time_since_epoch().count();
}

std::string unzstd(const std::string& frame, std::size_t expected_size) {
  std::string out(expected_size + 16, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return "error: " + std::string(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

class ArchiveTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    dir_ = root_ / "Logs";
    archive_ = dir_ / "Larkspur-archive";
    fs::create_directories(dir_);
  }

  // A log read to its end (finished) and, unless told otherwise, uploaded; `age` seconds old.
  fs::path add_log(const std::string& name, std::int64_t age, bool uploaded = true) {
    const fs::path p = dir_ / name;
    write(p, content_for(name));
    set_mtime(p, kNow - age);
    LogFileState rec;
    rec.finished = true;
    rec.uploaded = uploaded;
    logs_[p.string()] = rec;
    return p;
  }
  static std::string content_for(const std::string& name) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "10/30/2026 21:00:00.000  SPELL_DAMAGE," + name + "," + std::to_string(i) + "\n";
    return text;
  }

  void pass(LogArchive mode, std::uint32_t retention = 14) { archive_logs({dir_}, mode, retention, logs_, kNow); }

  fs::path dir_, archive_;
  std::map<std::string, LogFileState> logs_;
};

TEST_F(ArchiveTest, CompressesLogsQuietForAnHour) {
  const fs::path young = add_log("WoWCombatLog-1.txt", 59 * 60);
  const fs::path old = add_log("WoWCombatLog-2.txt", 61 * 60);
  test::LogWatch watch;
  pass(LogArchive::Compress);

  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  const fs::path zst = archive_ / "WoWCombatLog-2.txt.zst";
  ASSERT_TRUE(fs::exists(zst));
  const std::string original = content_for("WoWCombatLog-2.txt");
  EXPECT_EQ(unzstd(read(zst), original.size()), original);
  EXPECT_LT(fs::file_size(zst), original.size() / 4);
  EXPECT_EQ(mtime_of(zst), kNow - 61 * 60);
  EXPECT_FALSE(fs::exists(archive_ / "WoWCombatLog-2.txt.zst.tmp"));
  EXPECT_TRUE(watch.saw("compressed WoWCombatLog-2.txt"));
  EXPECT_FALSE(logs_.contains(old.string()));  // forgotten in the same pass
  EXPECT_TRUE(logs_.contains(young.string()));
}

// Progress runs over the bytes of every log the pass compresses, young logs left out.
TEST_F(ArchiveTest, ProgressCountsTheLogsItCompresses) {
  add_log("WoWCombatLog-young.txt", 59 * 60);
  const std::uint64_t total = content_for("WoWCombatLog-a.txt").size() + content_for("WoWCombatLog-b.txt").size();
  add_log("WoWCombatLog-a.txt", 62 * 60);
  add_log("WoWCombatLog-b.txt", 61 * 60);
  std::vector<std::uint64_t> done;
  archive_logs({dir_}, LogArchive::Compress, 14, logs_, kNow, [&](std::uint64_t d, std::uint64_t t) {
    EXPECT_EQ(t, total);
    done.push_back(d);
  });
  ASSERT_GT(done.size(), 2u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), total);
}

TEST_F(ArchiveTest, DeleteModeDeletesLogsPastTheRetention) {
  const fs::path kept = add_log("WoWCombatLog-13d.txt", 13 * kDay);
  const fs::path gone = add_log("WoWCombatLog-15d.txt", 15 * kDay);
  test::LogWatch watch;
  pass(LogArchive::Delete, 14);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(watch.saw("deleted WoWCombatLog-15d.txt"));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(logs_.contains(gone.string()));
}

TEST_F(ArchiveTest, OldArchivesGoAfterTheRetentionOfAtLeastOneDay) {
  write(archive_ / "old.txt.zst", "x");
  write(archive_ / "recent.txt.zst", "x");
  write(archive_ / "old.txt.zst.tmp", "x");
  set_mtime(archive_ / "old.txt.zst", kNow - kDay - 10);
  set_mtime(archive_ / "recent.txt.zst", kNow - kDay + 10);
  set_mtime(archive_ / "old.txt.zst.tmp", kNow - 30 * kDay);
  test::LogWatch watch;
  pass(LogArchive::Delete, 0);  // 0 counts as one day
  EXPECT_FALSE(fs::exists(archive_ / "old.txt.zst"));
  EXPECT_TRUE(fs::exists(archive_ / "recent.txt.zst"));
  EXPECT_TRUE(fs::exists(archive_ / "old.txt.zst.tmp"));
  EXPECT_TRUE(watch.saw("deleted old archive old.txt.zst"));
}

TEST_F(ArchiveTest, LogsNotUploadedOrUnknownAreNeverTouched) {
  const fs::path waiting = add_log("WoWCombatLog-1.txt", 30 * kDay, false);
  const fs::path unknown = dir_ / "WoWCombatLog-2.txt";
  write(unknown, "x");
  set_mtime(unknown, kNow - 30 * kDay);
  pass(LogArchive::Compress);
  pass(LogArchive::Delete);
  EXPECT_TRUE(fs::exists(waiting));
  EXPECT_TRUE(fs::exists(unknown));
  EXPECT_FALSE(fs::exists(archive_ / "WoWCombatLog-1.txt.zst"));
}

TEST_F(ArchiveTest, FailedCheckKeepsTheLogAndLeavesNoArchive) {
  const fs::path log = add_log("WoWCombatLog-1.txt", 2 * 3600);
  const fs::path zst = archive_ / "WoWCombatLog-1.txt.zst";
  auto r = compress_log(log, zst, [](const fs::path& tmp) {
    // A good frame of the wrong content: it decompresses, to the wrong length.
    std::string frame(ZSTD_compressBound(5), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), "short", 5, 1));
    write(tmp, frame);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive check failed");
  EXPECT_TRUE(fs::exists(log));
  EXPECT_FALSE(fs::exists(zst));
  EXPECT_FALSE(fs::exists(archive_ / "WoWCombatLog-1.txt.zst.tmp"));
}

TEST_F(ArchiveTest, VanishedLogsAreForgottenExceptInKeepMode) {
  logs_[(root_ / "elsewhere" / "WoWCombatLog-gone.txt").string()] = LogFileState{};
  const fs::path old = add_log("WoWCombatLog-1.txt", 30 * kDay);
  write(archive_ / "ancient.txt.zst", "x");
  set_mtime(archive_ / "ancient.txt.zst", kNow - 300 * kDay);

  pass(LogArchive::Keep);
  EXPECT_EQ(logs_.size(), 2u);
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(fs::exists(archive_ / "ancient.txt.zst"));

  pass(LogArchive::Compress);
  EXPECT_TRUE(logs_.empty());
  EXPECT_FALSE(fs::exists(archive_ / "ancient.txt.zst"));
  // The new archive carries the log's time, so it too is older than the retention and goes.
  EXPECT_FALSE(fs::exists(archive_ / "WoWCombatLog-1.txt.zst"));
}

}  // namespace
}  // namespace lk
