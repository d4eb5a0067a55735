#include "updates/updater.h"

#include <gtest/gtest.h>

#include <thread>

#include "build_config.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

class UpdaterTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    places_ = {root_ / "install", home_ / "update"};
    fs::create_directories(places_.work_dir);
    write(places_.work_dir / "download.part", "x");
  }
  static std::string release(const std::string& kind) { return read(fs::path(LK_FAKE_RELEASES) / ("fake_release_" + kind)); }
  // What the started program wrote, waiting for it a little.
  std::string started() const {
    for (int i = 0; i < 200 && !fs::exists(home_ / "started.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read(home_ / "started.txt");
  }
  UpdatePlaces places_;
};

TEST_F(UpdaterTest, NewProgramReplacesTheOldAndStarts) {
  fs::create_directories(places_.install_dir);
  write(installed_program(places_.install_dir), "old program");
  write(old_program(places_.install_dir), "from an earlier update");
  ASSERT_TRUE(hand_over_update(release("good"), "9.9.9", places_));
  EXPECT_EQ(read(installed_program(places_.install_dir)), release("good"));
  EXPECT_EQ(read(old_program(places_.install_dir)), "old program");
  EXPECT_FALSE(fs::exists(new_program(places_.install_dir)));
  EXPECT_FALSE(fs::exists(places_.work_dir));
  EXPECT_EQ(started(), "--updated-from\n" + std::string(build::kVersion) + "\n");
}

TEST_F(UpdaterTest, NoInstalledProgramYet) {
  ASSERT_TRUE(hand_over_update(release("good"), "9.9.9", places_));
  EXPECT_EQ(read(installed_program(places_.install_dir)), release("good"));
  EXPECT_FALSE(fs::exists(old_program(places_.install_dir)));
  EXPECT_EQ(started(), "--updated-from\n" + std::string(build::kVersion) + "\n");
}

TEST_F(UpdaterTest, FailedSelfTestKeepsTheInstalledProgram) {
  struct Case {
    std::string kind;
    std::string promised;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"other", "9.9.9", "the update failed its self-test: self-test ok 1.0.0"},
      {"failing", "9.9.9", "the update failed its self-test: self-test ok 9.9.9"},
      // The version must be the promised one exactly, not merely contain it.
      {"good", "9.9", "the update failed its self-test: self-test ok 9.9.9"},
      {"good", "ok 9.9.9", "the update failed its self-test: self-test ok 9.9.9"},
  };
  for (const auto& [kind, promised, error] : cases) {
    fs::create_directories(places_.install_dir);
    write(installed_program(places_.install_dir), "old program");
    auto got = hand_over_update(release(kind), promised, places_);
    ASSERT_FALSE(got) << kind << " promising " << promised;
    EXPECT_EQ(got.error(), error);
    EXPECT_EQ(read(installed_program(places_.install_dir)), "old program");
    EXPECT_FALSE(fs::exists(new_program(places_.install_dir))) << kind;
    EXPECT_FALSE(fs::exists(places_.work_dir)) << kind;
  }
  EXPECT_FALSE(fs::exists(home_ / "started.txt"));
}

TEST_F(UpdaterTest, ProgramThatCannotStart) {
  auto got = hand_over_update("not a program", "9.9.9", places_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("the update did not start: ")) << got.error();
  EXPECT_TRUE(fs::exists(new_program(places_.install_dir)));
  EXPECT_FALSE(fs::exists(installed_program(places_.install_dir)));
  EXPECT_FALSE(fs::exists(places_.work_dir));
}

}  // namespace
}  // namespace lk
