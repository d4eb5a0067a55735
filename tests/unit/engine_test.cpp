#include <gtest/gtest.h>

#include <regex>

#include "build_config.h"
#include "core/state.h"
#include "support/engine_fixture.h"
#include "support/log_watch.h"

namespace lk {
namespace {

class EngineTest : public test::EngineFixture {
 protected:
  static std::string fixture_text() { return read(std::filesystem::path(LK_FIXTURES) / "addon_data" / "LK-Stats.lua"); }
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

  // After a restart the file is read once for its encounters; nothing is queued from it.
  restart();
  test::LogWatch watch;
  now_ = kT + 200;
  engine().turn();
  EXPECT_EQ(site_->stored_subjects().size(), after.size());
  EXPECT_FALSE(watch.saw("queued"));
  EXPECT_EQ(load_state().clock_skew_s, -3);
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
  ASSERT_TRUE(save_state(state_path(), state));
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
  EXPECT_TRUE(ctx_.settings.get().site) << "the account settings are in place";
  EXPECT_EQ(site_->received()["settings_applied"], Json::array({1}));
  engine().turn();
  EXPECT_EQ(site_->received()["installed"].size(), 1u) << "the installed report went out";
}

}  // namespace
}  // namespace lk
