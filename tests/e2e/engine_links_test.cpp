// Links from the website as the engine acts on them, and the site settings and talent
// plans they bring in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/site_settings_sync.h"
#include "site/secrets.h"
#include "support/engine_fixture.h"
#include "support/log_watch.h"

namespace lk {
namespace {

class EngineLinksTest : public test::EngineFixture {
 protected:
  void open(const std::string& link) { EXPECT_TRUE(engine().handle(command::OpenLink{link})); }
  void answer(const std::string& yes_or_no) { write(root_ / "answer", yes_or_no); }
};

TEST_F(EngineLinksTest, PairLinkInCapitalsPairsAndTheSecondTimeSaysAlreadyPaired) {
  answer("yes");
  const std::string link = "LARKSPUR://PAIR?key=" + test::kEngineKey;
  open(link);
  EXPECT_EQ(get_secret(kUploadKeySecret), test::kEngineKey) << "the key keeps its case";
  EXPECT_TRUE(engine().paired());
  EXPECT_NE(dialogs().find("question|Pair this PC with the 127.0.0.1 account of Devsite Tester?"), std::string::npos)
      << dialogs();
  EXPECT_NE(dialogs().find("info|Paired as Devsite Tester. Your game data will now reach 127.0.0.1."),
            std::string::npos);
  EXPECT_EQ(site_->received()["settings_applied"], Json::array({1})) << "the site settings came in";

  open(link);
  EXPECT_NE(dialogs().find("info|This PC is already paired as Devsite Tester."), std::string::npos);
}

TEST_F(EngineLinksTest, DecliningChangesNothing) {
  answer("no");
  test::LogWatch watch;
  open("larkspur://pair?key=" + test::kEngineKey);
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  EXPECT_FALSE(engine().paired());
  EXPECT_TRUE(watch.saw("INFO  pairing link for Devsite Tester declined"));
}

TEST_F(EngineLinksTest, LinksThatAreNotActedOn) {
  test::LogWatch watch;
  open("larkspur://pair?key=" + test::kEngineKey.substr(0, 46));
  EXPECT_TRUE(watch.saw("WARN  ignored link: that pairing link has no valid upload key"));
  open("https://example.com/pair");
  EXPECT_TRUE(watch.saw("WARN  ignored link: not a larkspur:// link"));
  EXPECT_EQ(dialogs(), "") << "no box for a link that is ignored";
  EXPECT_TRUE(opened_.empty());
  open("larkspur://somewhere?x=1");
  EXPECT_EQ(opened_, std::vector<std::string>{""}) << "an unknown action opens the page";
}

TEST_F(EngineLinksTest, UpdateLinkKeepsSettingsChangedWhileItsQuestionIsOpen) {
  // Questions stay open until the test answers them.
  answer_dialogs_with("slow_dialog.sh", "[ \"$1\" = question ] || exit 0\ntouch \"$d/asking\"\n"
                                        "while [ ! -f \"$d/answered\" ]; do sleep 0.05; done\nexit 0\n");
  engine();
  std::thread link([&] { open("larkspur://update?addon=LK-Speed"); });
  for (int i = 0; i < 400 && !std::filesystem::exists(root_ / "asking"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The tray's pause switch, while "Switch it on?" waits for the user.
  EXPECT_TRUE(update_settings(ctx_, [](Settings& s) -> Result<void> {
    s.paused = true;
    return {};
  }));
  write(root_ / "answered", "");
  link.join();
  EXPECT_TRUE(ctx_.settings.get().install_lk_speed);
  EXPECT_TRUE(ctx_.settings.get().paused) << "the pause made meanwhile is kept";
  EXPECT_TRUE(load_settings().paused);
}

TEST_F(EngineLinksTest, SettingsLinkShowsWhatChanged) {
  pair();
  site_->set("settings", {{"rev", 4},
                          {"updated_at", "2026-12-01T10:00:00Z"},
                          {"defaults", {{"share", {{"gold", false}, {"bags", false}, {"bank", false}}},
                                        {"private", true},
                                        {"levelling", false}}},
                          {"characters", Json::array({{{"name", "Aeliana"},
                                                       {"share", {{"bags", true}}},
                                                       {"levelling", true}}})},
                          {"app", {{"auto_update", nullptr}}}});
  engine().state().sv_mtimes["x"] = 1;
  open("larkspur://settings");
  EXPECT_NE(dialogs().find("info|Settings from 127.0.0.1 applied.\n\nAeliana: shows bags to the guild, joins the "
                           "levelling leaderboard.\n\nThe app sends your characters again to match."),
            std::string::npos)
      << dialogs();
  EXPECT_TRUE(engine().state().sv_mtimes.empty()) << "a new revision sends everything again";
  EXPECT_EQ(ctx_.settings.get().site->rev, 4);

  engine().state().sv_mtimes["x"] = 1;
  open("larkspur://settings");
  EXPECT_NE(dialogs().find("info|Your settings from 127.0.0.1 are in place. Nothing needed changing on this PC."),
            std::string::npos);
  EXPECT_EQ(engine().state().sv_mtimes.size(), 1u);
  EXPECT_EQ(site_->received()["settings_applied"], Json::array({4, 4}));
}

TEST_F(EngineLinksTest, AccountSwitchesAutomaticUpdatesOn) {
  pair();
  site_->set("settings", {{"rev", 2}, {"characters", Json::array()}, {"app", {{"auto_update", true}}}});
  std::optional<std::int64_t> check_by;
  const std::optional<std::string> key = test::kEngineKey;
  SiteClient client(site_->base());
  State state;
  auto message = apply_site_settings(
      {client, key, ctx_, state, [] {}, [&](std::int64_t at) { check_by = at; }, kT});
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(*message,
            "Settings from 127.0.0.1 applied.\n\nAutomatic updates are on: the app checks 127.0.0.1 when it starts and "
            "every 6 hours, and installs new versions without asking (addons wait until WoW is closed).");
  EXPECT_EQ(check_by, kT + 120);
  EXPECT_TRUE(ctx_.settings.get().auto_updates);
  EXPECT_TRUE(ctx_.settings.get().auto_update_notice->starts_with("Automatic updates were switched ON"));

  const std::optional<std::string> no_key;
  auto unpaired = apply_site_settings({client, no_key, ctx_, state, [] {}, {}, kT});
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error(),
            "This PC isn't paired yet. Pair it from 127.0.0.1/me/app first, then press Apply again.");
}

TEST_F(EngineLinksTest, TalentsLinkWritesThePlansIntoTheGame) {
  pair();
  site_->set("talents", {{"rev", 3}, {"characters", Json::array()}});
  open("larkspur://talents");
  EXPECT_NE(dialogs().find("info|LK-Stats isn't installed in a WoW: Forever folder on this PC yet"), std::string::npos)
      << dialogs();
  EXPECT_EQ(engine().state().talents_rev_seen, 0);

  write(client_.dir / "Interface" / "AddOns" / "LK-Stats" / "LK-Stats.toc", "## Interface: 11502\n");
  open("larkspur://talents");
  EXPECT_NE(dialogs().find("info|No builds are set to In game on 127.0.0.1, so LK-Stats shows no plan.\n\nIn game: "
                           "type /reload (or log in), then open your talents."),
            std::string::npos);
  const std::string plans = read(client_.dir / "Interface" / "AddOns" / "LK-Stats" / "Plans.lua");
  EXPECT_NE(plans.find("LK.plans = { rev = 3, at = 1800000000, chars = {\n} }\n"), std::string::npos) << plans;
  EXPECT_EQ(engine().state().talents_rev_seen, 3);
  EXPECT_EQ(site_->received()["talents_applied"], Json::array({3}));
}

}  // namespace
}  // namespace lk
