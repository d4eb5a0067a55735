// The home folder's disk fills up while the program works: it says so, keeps the files it had
// intact, loses nothing, and carries on by itself once space is free again. Needs root to mount
// a small tmpfs; skipped with a message otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "combatlog/sample_log.h"

#include "core/json_io.h"
#include "core/state.h"
#include "support/engine_fixture.h"
#include "support/log_watch.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class DiskFullDrill : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    small_ = root_ / "small";
    fs::create_directories(small_);
    if (::geteuid() != 0 || ::mount("tmpfs", small_.c_str(), "tmpfs", 0, "size=3m") != 0) {
      GTEST_SKIP() << "the disk-full drill mounts a small tmpfs and needs root";
    }
    mounted_ = true;
    env_.set("LK_HOME", (small_ / "home").string());
  }
  void TearDown() override {
    engine_.reset();
    if (mounted_) ::umount2(small_.c_str(), MNT_DETACH);
    EngineFixture::TearDown();
  }
  // Takes every free byte of the small disk.
  void fill_disk() {
    std::ofstream filler(small_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  void change_character(int level) {
    std::string text = read(fs::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua");
    text.replace(text.find("[\"level\"] = 60"), 14, "[\"level\"] = " + std::to_string(level));
    write_saved(text, now_ - 10);
  }

  fs::path small_;
  bool mounted_ = false;
};

TEST_F(DiskFullDrill, FullDiskIsReportedAndNothingIsLost) {
  pair();
  change_character(60);
  engine().turn();
  engine().save_state_now();
  const std::size_t sent_before = site_->stored_subjects().size();
  ASSERT_GT(sent_before, 0u);
  const std::string state_before = read(small_ / "home" / "state.json");

  // The disk fills up; the player logs out with a changed character.
  fill_disk();
  now_ += 60;
  change_character(42);
  write_at(client_.dir / "Logs" / "WoWCombatLog-121526_200000.txt", std::string(sample_raid_log()), now_ - 600);
  test::LogWatch watch;
  engine().turn();
  const auto error = ctx_.status.get().last_error;
  ASSERT_TRUE(error) << "a queue that cannot be written is shown to the user";
  EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
  now_ += 60;
  engine().turn();
  engine().save_state_now();
  EXPECT_TRUE(watch.saw("WARN  cannot save state: ")) << "a state that cannot be saved is logged";
  EXPECT_EQ(read(small_ / "home" / "state.json"), state_before) << "the old state is kept whole";
  EXPECT_TRUE(parse_json_strict(read(small_ / "home" / "settings.json")) || !fs::exists(small_ / "home" / "settings.json"));
  for (const auto& entry : fs::directory_iterator(small_ / "home"))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << "left behind: " << entry.path();

  // Space comes back: the change goes out without anyone doing anything.
  fs::remove(small_ / "filler");
  now_ += 60;
  engine().turn();
  engine().save_state_now();
  const Json received = site_->received();
  ASSERT_EQ(received["uploads"].size(), sent_before + 2) << received["uploads"].dump();
  std::multiset<std::string> kinds;
  for (const auto& u : received["uploads"]) kinds.insert(u["kind"].get<std::string>() + " " + u["subject"].get<std::string>());
  EXPECT_EQ(kinds.count("character Aeliana-Firemaw"), 2u) << "the level 42 record came through";
  EXPECT_EQ(received["uploads"].back()["kind"], "pull-summaries") << "the pulls read while the disk was full came through";
  EXPECT_EQ(ctx_.status.get().last_error, std::nullopt);
  EXPECT_NE(read(small_ / "home" / "state.json"), state_before) << "the state saves again";
}

}  // namespace
}  // namespace lk
