#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sandbox.h"

namespace lk::platform {
namespace {

using PlatformTest = test::Sandbox;

TEST_F(PlatformTest, InstanceLockIsPerFile) {
  std::filesystem::create_directories(root_ / "a");
  std::filesystem::create_directories(root_ / "b");
  auto [first, held] = FileLock::try_take(root_ / "a" / "instance.lock");
  ASSERT_EQ(first, FileLock::Outcome::Taken);
  EXPECT_EQ(FileLock::try_take(root_ / "a" / "instance.lock").first, FileLock::Outcome::HeldElsewhere);
  EXPECT_EQ(FileLock::try_take(root_ / "b" / "instance.lock").first, FileLock::Outcome::Taken);
  EXPECT_EQ(FileLock::try_take(root_ / "missing" / "instance.lock").first, FileLock::Outcome::CannotOpen);
  held.release();
  EXPECT_EQ(FileLock::try_take(root_ / "a" / "instance.lock").first, FileLock::Outcome::Taken);
}

TEST_F(PlatformTest, ReplaceFileLeavesTheOldFileWhenItCannotWrite) {
  const auto target = root_ / "settings.json";
  write(target, "old");
  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(std::filesystem::exists(root_ / "settings.tmp"));

  std::filesystem::create_directories(root_ / "settings.tmp" / "in-the-way");  // the temporary name is taken
  auto r = replace_file(target, "newer");
  EXPECT_FALSE(r);
  EXPECT_EQ(read(target), "new");
}

}  // namespace
}  // namespace lk::platform
