// The tray's menu model, driven as the shell would drive it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "core/settings.h"
#include "support/sandbox.h"
#include "ui/tray.h"

namespace lk {
namespace {

struct FakeControls : platform::TrayControls {
  void set_text(std::size_t entry, const std::string& text) override { calls.push_back(fmt::format("text {} {}", entry, text)); }
  void set_checked(std::size_t entry, bool checked) override { calls.push_back(fmt::format("tick {} {}", entry, checked)); }
  void set_tooltip(const std::string& text) override { calls.push_back("tooltip " + text); }
  std::vector<std::string> calls;
};

class TrayTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ctx_.settings.set(load_settings());
    auto [sender, receiver] = make_command_channel();
    ctx_.commands.set(sender);
    receiver_.emplace(std::move(receiver));
  }

  TrayActions recording_actions() {
    return {.open_page = [this](std::string_view page) { actions_.push_back(fmt::format("page '{}'", page)); },
            .open_my_page = [this] { actions_.push_back("my page"); },
            .start_uninstall = [this] { actions_.push_back("uninstall"); }};
  }

  void publish(std::string phase, std::string detail, std::vector<std::string> notes = {}) {
    ctx_.status.with([&](Status& s) {
      s.phase = std::move(phase);
      s.detail = std::move(detail);
      s.notes = std::move(notes);
    });
  }

  AppContext ctx_;
  std::optional<CommandReceiver> receiver_;
  std::vector<std::string> actions_;
};

TEST_F(TrayTest, TheMenuInItsOrder) {
  std::vector<std::string> texts;
  for (const auto& entry : tray_menu(ctx_.settings.get())) texts.push_back(entry.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Starting...", "", "Open Larkspur", "Upload now", "Pause uploads",
                                             "Open my page on larkspur.example", "What gets sent...", "",
                                             "Uninstall Larkspur...", "Quit"}));
}

TEST_F(TrayTest, StatusLineAndTooltip) {
  Status status;
  EXPECT_EQ(status_line(status), "Starting...");
  status.phase = "Watching";
  status.detail = "WoW is running";
  EXPECT_EQ(status_line(status), "Watching: WoW is running");
  EXPECT_EQ(tooltip_text(status, "Watching: WoW is running"), "Larkspur\nWatching: WoW is running");
  status.notes = {"LK-Stats waits for WoW to close", "second"};
  EXPECT_EQ(tooltip_text(status, "Watching: WoW is running"), "Larkspur\nLK-Stats waits for WoW to close");
  status.busy = "Checking the update";
  EXPECT_EQ(status_line(status), "Checking the update");
  status.progress = Progress{"Reading combat logs", 150, 600, 40};
  EXPECT_EQ(tooltip_text(status, ""), "Larkspur\nReading combat logs 25%\nLK-Stats waits for WoW to close");
  status.progress.reset();

  // 9 units of "Larkspur\n", then the note up to the buffer's 127 text units; a character
  // beyond the Basic Multilingual Plane takes two units and is not split.
  status.notes = {std::string(117, 'a') + "\xF0\x9F\x90\x89" + "zz"};
  EXPECT_EQ(tooltip_text(status, ""), "Larkspur\n" + std::string(117, 'a'));
  status.notes = {std::string(116, 'a') + "\xF0\x9F\x90\x89" + "zz"};
  EXPECT_EQ(tooltip_text(status, ""), "Larkspur\n" + std::string(116, 'a') + "\xF0\x9F\x90\x89");
  status.notes = {std::string(115, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9"};
  EXPECT_EQ(tooltip_text(status, ""), "Larkspur\n" + std::string(115, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST_F(TrayTest, AnUnchangedStatusLineLeavesTheTooltipAloneEvenWhenNotesChange) {
  TrayModel model(ctx_, recording_actions());
  FakeControls controls;
  EXPECT_TRUE(model.wake(controls));
  EXPECT_TRUE(controls.calls.empty()) << "still starting";

  publish("Up to date", "nothing to send");
  EXPECT_TRUE(model.wake(controls));
  EXPECT_EQ(controls.calls, (std::vector<std::string>{"text 0 Up to date: nothing to send",
                                                      "tooltip Larkspur\nUp to date: nothing to send"}));
  controls.calls.clear();
  publish("Up to date", "nothing to send", {"LK-Speed waits for WoW to close"});
  EXPECT_TRUE(model.wake(controls));
  EXPECT_TRUE(controls.calls.empty());

  // Long work's percentage is shown as it moves, and goes with it.
  for (const std::uint64_t done : {150u, 150u, 300u}) {
    ctx_.status.with([&](Status& s) { s.progress = Progress{"Reading combat logs", done, 600, 40}; });
    EXPECT_TRUE(model.wake(controls));
  }
  ctx_.status.with([](Status& s) { s.progress.reset(); });
  EXPECT_TRUE(model.wake(controls));
  EXPECT_EQ(controls.calls, (std::vector<std::string>{
                                "tooltip Larkspur\nReading combat logs 25%\nLK-Speed waits for WoW to close",
                                "tooltip Larkspur\nReading combat logs 50%\nLK-Speed waits for WoW to close",
                                "tooltip Larkspur\nLK-Speed waits for WoW to close"}));
}

TEST_F(TrayTest, PausingFromThePageTicksTheItemAtTheNextWake) {
  TrayModel model(ctx_, recording_actions());
  FakeControls controls;
  ASSERT_TRUE(update_settings(ctx_, [](Settings& s) -> Result<void> {
    s.paused = true;
    return {};
  }));
  EXPECT_TRUE(model.wake(controls));
  EXPECT_EQ(controls.calls, std::vector<std::string>{"tick 4 true"});
  controls.calls.clear();
  EXPECT_TRUE(model.wake(controls));
  EXPECT_TRUE(controls.calls.empty());
}

TEST_F(TrayTest, ThePauseItemSavesTheSetting) {
  TrayModel model(ctx_, recording_actions());
  FakeControls controls;
  EXPECT_TRUE(model.choose(controls, tray_entry::PauseUploads, true));
  EXPECT_TRUE(ctx_.settings.get().paused);
  EXPECT_TRUE(load_settings().paused);
  auto sent = receiver_->try_receive();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<command::SettingsSaved>(*sent));
  EXPECT_EQ(controls.calls, std::vector<std::string>{"tick 4 true"});
  controls.calls.clear();
  EXPECT_TRUE(model.wake(controls));
  EXPECT_TRUE(controls.calls.empty()) << "the tick already shows the setting";
}

// A menu that keeps the tick it was last told, as both shells do. Choosing "Pause uploads"
// hands the model the shell's guess at the new tick: the Windows shell the opposite of its own
// copy, GTK its item's state after toggling it itself.
struct RememberingMenu : platform::TrayControls {
  explicit RememberingMenu(bool gtk) : gtk(gtk) {}
  void set_text(std::size_t, const std::string&) override {}
  void set_checked(std::size_t entry, bool checked) override { ticks[entry] = checked; }
  void set_tooltip(const std::string&) override {}
  void choose_pause(TrayModel& model) {
    bool& tick = ticks[tray_entry::PauseUploads];
    if (gtk) tick = !tick;
    model.choose(*this, tray_entry::PauseUploads, gtk ? tick : !tick);
  }
  bool gtk;
  std::map<std::size_t, bool> ticks;
};

TEST_F(TrayTest, ThePauseTickFollowsTheSettingAfterChangesFromEitherSide) {
  for (const bool gtk : {false, true}) {
    ASSERT_TRUE(update_settings(ctx_, [](Settings& s) -> Result<void> {
      s.paused = false;
      return {};
    }));
    TrayModel model(ctx_, recording_actions());
    RememberingMenu menu(gtk);
    menu.ticks[tray_entry::PauseUploads] = tray_menu(ctx_.settings.get())[tray_entry::PauseUploads].checked;
    auto from_page = [&](bool paused) {
      ASSERT_TRUE(update_settings(ctx_, [&](Settings& s) -> Result<void> {
        s.paused = paused;
        return {};
      }));
      model.wake(menu);
    };
    const auto expect = [&](bool paused, const char* after) {
      EXPECT_EQ(ctx_.settings.get().paused, paused) << after << (gtk ? " (GTK)" : " (Windows)");
      EXPECT_EQ(menu.ticks[tray_entry::PauseUploads], paused) << after << (gtk ? " (GTK)" : " (Windows)");
    };
    menu.choose_pause(model);
    expect(true, "pausing from the tray");
    menu.choose_pause(model);
    expect(false, "resuming from the tray");
    from_page(true);
    expect(true, "pausing from the page");
    menu.choose_pause(model);
    expect(false, "resuming from the tray after the page paused");
    menu.choose_pause(model);
    from_page(false);
    expect(false, "resuming from the page after the tray paused");
    model.wake(menu);
    expect(false, "a wake with nothing changed");
  }
}

TEST_F(TrayTest, MenuEntriesAndTheClick) {
  TrayModel model(ctx_, recording_actions());
  FakeControls controls;
  for (std::size_t entry : {tray_entry::OpenLarkspur, tray_entry::MyPage, tray_entry::WhatGetsSent, tray_entry::Uninstall,
                            tray_entry::UploadNow})
    EXPECT_TRUE(model.choose(controls, entry, false));
  model.click();
  EXPECT_EQ(actions_, (std::vector<std::string>{"page ''", "my page", "page 'sent'", "uninstall", "page ''"}));
  auto sent = receiver_->try_receive();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<command::UploadNow>(*sent));
}

TEST_F(TrayTest, QuitFromTheMenuOrTheRouteEndsTheTray) {
  {
    TrayModel model(ctx_, recording_actions());
    FakeControls controls;
    EXPECT_FALSE(model.choose(controls, tray_entry::Quit, false));
    EXPECT_TRUE(ctx_.quit_requested);
    auto sent = receiver_->try_receive();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(std::holds_alternative<command::Quit>(*sent));
    EXPECT_FALSE(model.wake(controls));
  }
  // Without a desktop session the tray only waits; the route's quit flag ends it at the next wake.
  ctx_.quit_requested = false;
  env_.unset("DISPLAY");
  env_.unset("WAYLAND_DISPLAY");
  std::thread route([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx_.quit_requested = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_tray(ctx_, recording_actions()), 0);
  route.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lk
