#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "site/secrets.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

class SecretsTest : public test::Sandbox {
 protected:
  std::filesystem::path file() const { return root_ / "secrets.json"; }
};

TEST_F(SecretsTest, FileStoreIsCompactSortedAndOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "owner-only file modes are POSIX's";
#else
  env_.set("LK_SECRETS_FILE", (root_ / "new" / "folder" / "s.json").string());
  ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_first"));
  ASSERT_TRUE(set_secret(kPrivateKeySecret, "AAAA="));
  ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_second"));
  const auto path = root_ / "new" / "folder" / "s.json";
  EXPECT_EQ(read(path), R"({"private-key":"AAAA=","upload-key":"lkp_second"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(get_secret(kUploadKeySecret), "lkp_second");

  delete_secret(kUploadKeySecret);
  delete_secret(kUploadKeySecret);  // already gone: nothing happens
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  EXPECT_EQ(read(path), R"({"private-key":"AAAA="})");
#endif
}

TEST_F(SecretsTest, EmptyFileReadsAsEmpty) {
  write(file(), "");
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  EXPECT_EQ(secret_store_damage(), std::nullopt);
  ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_x"));
  EXPECT_EQ(read(file()), R"({"upload-key":"lkp_x"})");
  EXPECT_FALSE(std::filesystem::exists(root_ / "secrets.json.broken"));
}

// A damaged file is kept aside, said once, and written over only after that.
TEST_F(SecretsTest, DamagedFileIsCopiedAsideBeforeAnyWrite) {
  const auto copy = root_ / "secrets.json.broken";
  for (const std::string text : {R"({"upload-key":"lkp_a","private-k)", "not json", "[]",
                                 R"({"upload-key": 5, "private-key": "x"})"}) {
    std::filesystem::remove(copy);
    write(file(), text);
    test::LogWatch watch;
    EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt) << text;
    EXPECT_EQ(get_secret(kPrivateKeySecret), std::nullopt) << text;
    EXPECT_EQ(read(copy), text);
    std::size_t said = 0;
    for (const auto& line : watch.lines())
      said += line.find("secrets.json is unreadable (") != std::string::npos &&
              line.ends_with("); starting fresh and keeping a copy");
    EXPECT_EQ(said, 1u) << text;
    auto damage = secret_store_damage();
    ASSERT_TRUE(damage) << text;
    EXPECT_NE(damage->find("secrets.json.broken"), std::string::npos) << *damage;

    ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_x"));
    EXPECT_EQ(read(file()), R"({"upload-key":"lkp_x"})");
    EXPECT_EQ(read(copy), text) << "the copy outlives the rewrite";
    EXPECT_TRUE(secret_store_damage()) << "the copy may still hold the other secret";
  }
}

TEST_F(SecretsTest, DamagedFileThatCannotBeCopiedIsLeftAlone) {
  const std::string text = R"({"upload-key":"lkp_a","priv)";
  write(file(), text);
  std::filesystem::create_directories(root_ / "secrets.json.broken" / "in-the-way");
  auto stored = set_secret(kUploadKeySecret, "lkp_x");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("could not be copied aside"), std::string::npos) << stored.error();
  delete_secret(kUploadKeySecret);
  EXPECT_EQ(read(file()), text);
}

TEST_F(SecretsTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { EXPECT_TRUE(set_secret("name-" + std::to_string(i), std::to_string(i))); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get_secret("name-" + std::to_string(i)), std::to_string(i));
}

TEST_F(SecretsTest, UnwritableFolderReportsTheError) {
  write(root_ / "blocker", "x");
  env_.set("LK_SECRETS_FILE", (root_ / "blocker" / "s.json").string());
  auto r = set_secret(kUploadKeySecret, "lkp_x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("blocker"), std::string::npos);
}

// A Secret Service that is there but fails every call, counting what it was asked.
class FailingKeychain final : public Keychain {
 public:
  bool present() override {
    ++presence_checks;
    return true;
  }
  platform::KeychainRead read(std::string_view) override { return {platform::KeychainRead::Kind::Unavailable, {}}; }
  platform::KeychainWrite write(std::string_view, std::string_view) override {
    return {platform::KeychainWrite::Kind::Unavailable, "Timeout was reached"};
  }
  void remove(std::string_view name) override { removed.emplace_back(name); }
  int presence_checks = 0;
  std::vector<std::string> removed;
};

class KeychainSecretsTest : public SecretsTest {
 protected:
  void SetUp() override {
    SecretsTest::SetUp();
    env_.unset("LK_SECRETS_FILE");
    use_keychain(&keychain_);
  }
  void TearDown() override {
    use_keychain(nullptr);
    SecretsTest::TearDown();
  }
  FailingKeychain keychain_;
};

TEST_F(KeychainSecretsTest, AFailingKeychainNeverSendsTheKeyToAFile) {
  auto stored = set_secret(kUploadKeySecret, "lkp_secret_value");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "could not save to the system keychain: Timeout was reached");
  EXPECT_FALSE(std::filesystem::exists(home_ / "secrets.json"));
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  EXPECT_EQ(keychain_.presence_checks, 1) << "whether a keychain exists is decided once";
}

TEST_F(KeychainSecretsTest, DeletingRemovesTheSecretFromEveryStore) {
  // Written by an earlier run on a desktop that had no Secret Service then.
  write(home_ / "secrets.json", R"({"private-key":"AAAA=","upload-key":"lkp_old"})");
  delete_secret(kUploadKeySecret);
  EXPECT_EQ(keychain_.removed, std::vector<std::string>{"upload-key"});
  EXPECT_EQ(read(home_ / "secrets.json"), R"({"private-key":"AAAA="})");
}

TEST_F(SecretsTest, WithoutAKeychainFallsBackToAnOwnerOnlyHomeFile) {
#ifdef _WIN32
  GTEST_SKIP() << "owner-only file modes are POSIX's";
#else
  env_.unset("LK_SECRETS_FILE");
  env_.unset("DBUS_SESSION_BUS_ADDRESS");
  env_.unset("XDG_RUNTIME_DIR");
  use_keychain(nullptr);  // decides afresh, without a session bus
  test::LogWatch watch;
  ASSERT_TRUE(set_secret(kUploadKeySecret, "lkp_secret_value"));
  EXPECT_EQ(get_secret(kUploadKeySecret), "lkp_secret_value");
  struct stat st {};
  ASSERT_EQ(::stat((home_ / "secrets.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& line : watch.lines()) EXPECT_EQ(line.find("lkp_secret_value"), std::string::npos);
  delete_secret(kUploadKeySecret);
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  use_keychain(nullptr);
#endif
}

}  // namespace
}  // namespace lk
