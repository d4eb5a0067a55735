// The update link and the automatic updates, over an in-memory release folder and a host
// that records what the engine would have been asked to do.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "build_config.h"
#include "updates/addon_folder.h"
#include "updates/auto_update.h"
#include "updates/carried.h"
#include "updates/sync.h"
#include "updates/update_link.h"
#include "updates/updater.h"
#include "site/api.h"
#include "support/addon_packages.h"
#include "support/devsite.h"
#include "support/log_watch.h"
#include "support/release_site.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using test::kDownloads;

// This build's version, and the message that says it is the newest.
const std::string kThisVersion = build::kVersion;
const std::string kNewest = "You already have the newest version: Larkspur " + kThisVersion;

class FakeHost : public UpdateHost {
 public:
  Settings settings_value;
  State state_value;
  test::ReleaseSite site;
  bool running = false;
  std::deque<bool> answers;  // to the questions, in order; none left: no
  std::function<void()> while_asking;  // what the rest of the program does while a question is open
  std::vector<std::pair<std::string, std::string>> installed;  // in the game folders
  std::vector<Client> clients;  // the game folders the addon sync brings in line
  std::vector<std::string> questions, messages;
  std::vector<std::optional<std::string>> busy;
  int syncs = 0, rescans = 0, refreshes = 0, state_saves = 0, settings_saves = 0;
  std::vector<std::pair<std::string, std::string>> hand_overs;  // program, version
  Result<void> hand_over_result;

  Settings settings() override { return settings_value; }
  Result<void> update_settings(const std::function<Result<void>(Settings&)>& change) override {
    ++settings_saves;
    return change(settings_value);
  }
  State& state() override { return state_value; }
  void mark_state_changed() override {}
  void save_state_now() override { ++state_saves; }
  Downloader downloader() override { return site.downloader(); }
  std::vector<AddonPackage> packages_at_hand() override { return available_packages(); }
  std::vector<std::pair<std::string, std::string>> installed_addons() override { return installed; }
  bool game_running() override { return running; }
  SyncReport sync_addons() override {
    ++syncs;
    return {};
  }
  SyncReport rescan_and_sync_addons() override {
    ++rescans;
    return run_addon_sync(clients, {}, settings_value, state_value);
  }
  void refresh_parser_data(const Manifest&) override { ++refreshes; }
  Result<void> hand_over(std::string_view program, std::string_view version) override {
    hand_overs.emplace_back(program, version);
    return hand_over_result;
  }
  void set_busy(std::optional<std::string> text) override { busy.push_back(std::move(text)); }
  bool ask(const std::string& question) override {
    questions.push_back(question);
    if (while_asking) while_asking();
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void show(const std::string& message) override { messages.push_back(message); }
};

class UpdateFlowTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    host_.settings_value.api_base = test::kSiteBase;
    host_.clients = {test::game_client(root_ / "wow", "_forever_", Flavor::Forever)};
  }
  // Publishes a manifest offering the given addons (their packages are put beside it) and,
  // when `app` is set, that program version with a package for this system.
  void publish(const std::vector<AddonPackage>& addons, const std::string& app = "", std::uint64_t sequence = 9) {
    Json p = test::base_payload(sequence);
    p["addons"] = Json::array();
    for (const auto& a : addons) {
      p["addons"].push_back(test::addon_entry(a.spec.name, a.spec.version, a.zip, a.spec.flavors));
      host_.site.put(a.spec.name + "-" + a.spec.version + ".zip", a.zip);
    }
    if (!app.empty()) {
      program_ = "program " + app;
      p["app"] = {{"version", app},
                  {"notes", "Faster uploads."},
                  {"packages", {{"linux-x86_64", {{"url", kDownloads + "larkspur-" + app}, {"sha256", sha256_hex(program_)},
                                                  {"size", program_.size()}}}}}};
      host_.site.put("larkspur-" + app, program_);
    }
    host_.site.put("manifest.json", test::sign_payload(dump_compact(p), root_ / "sign"));
  }
  UpdateOutcome link(std::map<std::string, std::string> params = {}) {
    return act_on_update_link(update_request_from(params), host_);
  }
  static AddonPackage newer_stats() { return test::addon_package("LK-Stats", "0.6.0", {}, {"forever"}); }
  static AddonPackage newer_speed() { return test::addon_package("LK-Speed", "2.2.0"); }

  FakeHost host_;
  std::string program_;
};

TEST_F(UpdateFlowTest, LinkWithEverythingCurrentSaysSo) {
  publish(carried_packages());
  host_.installed = {{"LK-Stats", "0.5.0"}, {"LK-Speed", "2.1.1"}};
  EXPECT_EQ(link(), UpdateOutcome::Stay);
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{kNewest + ", LK-Stats 0.5.0, LK-Speed 2.1.1."});
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(host_.site.requests, std::vector<std::string>{kDownloads + "manifest.json"});
  EXPECT_EQ(host_.busy, (std::vector<std::optional<std::string>>{"Checking the update", std::nullopt}));
  EXPECT_EQ(host_.state_value.manifest_sequence, 9u);

  // The message names what the game folders hold, not the packages the program could install.
  host_.installed = {{"LK-Stats", "0.5.0"}};
  link();
  EXPECT_EQ(host_.messages.back(), kNewest + ", LK-Stats 0.5.0.");
  host_.installed.clear();
  link();
  EXPECT_EQ(host_.messages.back(), kNewest + ".");
}

TEST_F(UpdateFlowTest, SwitchingAnAddonOnKeepsWhatChangedWhileTheQuestionWasOpen) {
  publish(carried_packages());
  host_.settings_value.install_lk_speed = false;
  host_.answers = {true};
  host_.while_asking = [this] {
    host_.settings_value.paused = true;  // the tray's pause switch
    host_.settings_value.share.gold = true;  // a choice on the page
  };
  link({{"addon", "LK-Speed"}});
  EXPECT_TRUE(host_.settings_value.install_lk_speed);
  EXPECT_TRUE(host_.settings_value.paused);
  EXPECT_TRUE(host_.settings_value.share.gold);
  EXPECT_EQ(host_.settings_saves, 1);
}

TEST_F(UpdateFlowTest, LinkForASwitchedOffAddonAsksFirst) {
  publish(carried_packages());
  host_.settings_value.install_lk_speed = false;
  EXPECT_EQ(link({{"addon", "LK-Speed"}}), UpdateOutcome::Stay);  // no answer: no
  EXPECT_EQ(host_.questions, std::vector<std::string>{"LK-Speed is switched off in this app's settings.\n\nSwitch it on and "
                                                      "install it into your WoW folders?"});
  EXPECT_FALSE(host_.settings_value.install_lk_speed);
  EXPECT_TRUE(host_.site.requests.empty());

  host_.answers = {true};
  link({{"addon", "LK-Speed"}});
  EXPECT_TRUE(host_.settings_value.install_lk_speed);
  EXPECT_EQ(host_.syncs, 1);
  EXPECT_EQ(host_.messages.back(), "LK-Speed is switched on. Restart WoW fully (not /reload) to load it.");

  host_.settings_value.install_lk_speed = false;
  host_.state_value.pending_addon_updates["/games/wow/_forever_"] = {"LK-Speed"};
  host_.answers = {true};
  link({{"addon", "LK-Speed"}, {"v", "2.1.1"}});
  EXPECT_EQ(host_.messages.back(),
            "LK-Speed is switched on. WoW is running, so it goes in when you close it; then start WoW again to load it.");
}

TEST_F(UpdateFlowTest, AnsweringNoInstallsNothing) {
  publish({newer_stats()}, "1.5.0");
  EXPECT_EQ(link(), UpdateOutcome::Stay);
  EXPECT_EQ(host_.questions,
            std::vector<std::string>{"Update to:\n\nLarkspur 1.5.0 (you have " + kThisVersion + ")\nLK-Stats 0.6.0\n\nFaster uploads.\n\nInstall now?"});
  EXPECT_EQ(host_.site.requests.size(), 1u);
  EXPECT_EQ(host_.rescans, 0);
  EXPECT_TRUE(host_.hand_overs.empty());
  EXPECT_EQ(host_.busy.back(), std::nullopt);
}

TEST_F(UpdateFlowTest, AddonsOnlyLinkInstallsTheAddons) {
  publish({newer_stats(), newer_speed()}, "1.5.0");
  host_.answers = {true};
  EXPECT_EQ(link({{"addons", "1"}}), UpdateOutcome::Stay);
  EXPECT_EQ(host_.questions, std::vector<std::string>{"Update to:\n\nLK-Stats 0.6.0\nLK-Speed 2.2.0\n\nInstall now?"});
  EXPECT_EQ(host_.rescans, 1);
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_TRUE(host_.hand_overs.empty());
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Updated. Restart WoW fully (not /reload) to load the new addon."});
  const auto at_hand = available_packages();
  EXPECT_EQ(at_hand[0].spec.version, "0.6.0");
  EXPECT_EQ(at_hand[1].spec.version, "2.2.0");
  EXPECT_EQ(host_.busy, (std::vector<std::optional<std::string>>{"Checking the update", "Downloading LK-Stats 0.6.0",
                                                                 "Downloading LK-Speed 2.2.0", std::nullopt}));
}

TEST_F(UpdateFlowTest, ProgramUpdateHandsOver) {
  publish({}, "1.5.0");
  host_.answers = {true};
  test::LogWatch log;
  EXPECT_EQ(link(), UpdateOutcome::HandedOver);
  ASSERT_EQ(host_.hand_overs.size(), 1u);
  EXPECT_EQ(host_.hand_overs[0], (std::pair<std::string, std::string>{program_, "1.5.0"}));
  EXPECT_EQ(host_.state_saves, 1);
  EXPECT_TRUE(log.saw("INFO  handing over to 1.5.0"));
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(UpdateFlowTest, FailuresEndWithOneMessage) {
  publish({}, "1.5.0");
  host_.answers = {true};
  host_.hand_over_result = fail("the update failed its self-test: boom");
  test::LogWatch log;
  EXPECT_EQ(link(), UpdateOutcome::Stay);
  EXPECT_EQ(host_.messages, std::vector<std::string>{"The update didn't install: the update failed its self-test: boom"});
  EXPECT_TRUE(log.saw("ERROR update: the update failed its self-test: boom"));
  EXPECT_EQ(host_.busy.back(), std::nullopt);

  host_.messages.clear();
  link({{"manifest", "https://elsewhere.example/downloads/manifest.json"}});
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{"The update didn't install: refusing a download from outside "
                                     "https://larkspur.example/downloads/: https://elsewhere.example/downloads/manifest.json"});

  host_.messages.clear();
  publish({newer_stats()});
  host_.site.files.erase(kDownloads + "LK-Stats-0.6.0.zip");
  host_.answers = {true};
  link();
  EXPECT_EQ(host_.messages, std::vector<std::string>{"The update didn't install: refused 404 http_404: "});
}

// A package the sync cannot install: one of its entries climbs out of its folder.
AddonPackage unpackable_stats() {
  return test::addon_package("LK-Stats", "9.9.20", test::addon_zip("LK-Stats", "9.9.20", {{"LK-Stats/../evil.lua", "x"}}),
                             {"forever"});
}

TEST_F(UpdateFlowTest, AnInstallThatFailedOrWentNowhereIsNeverCalledUpdated) {
  const std::string label = "_forever_ (" + (root_ / "wow").string() + ")";
  publish({unpackable_stats()});
  host_.answers = {true};
  link({{"addons", "1"}});
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{"The update didn't install: LK-Stats in " + label + ": zip entry escapes its folder"});
  EXPECT_EQ(installed_addon_version(host_.clients[0].dir, "LK-Stats"), std::nullopt);

  // Downloaded and cached, but no game folder to put it in.
  std::filesystem::remove_all(package_cache_dir());
  publish({newer_stats()});
  host_.clients.clear();
  host_.messages.clear();
  host_.answers = {true};
  link({{"addons", "1"}});
  EXPECT_EQ(host_.messages, std::vector<std::string>{"The update didn't install: LK-Stats 0.6.0 went into no WoW folder"});
}

class AutoUpdateTest : public UpdateFlowTest {
 protected:
  void SetUp() override {
    UpdateFlowTest::SetUp();
    host_.settings_value.auto_updates = true;
  }
  static std::string at(std::int64_t t) { return "Checked at " + local_hour_minute(t) + ": "; }
  static constexpr std::int64_t kStart = 1767225600;  // 2026-01-01
  AutoUpdater updater_{kStart};
};

TEST_F(AutoUpdateTest, ScheduleFollowsTheSetting) {
  publish(carried_packages());
  host_.settings_value.auto_updates = false;
  updater_.step(kStart + 500, host_);
  EXPECT_TRUE(host_.site.requests.empty());
  EXPECT_EQ(updater_.last_text(), std::nullopt);
  EXPECT_EQ(updater_.next_text(kStart + 500, false), std::nullopt);

  host_.settings_value.auto_updates = true;
  EXPECT_EQ(updater_.next_text(kStart, true), local_hour_minute(kStart + 120));
  updater_.step(kStart + 119, host_);
  EXPECT_TRUE(host_.site.requests.empty());
  updater_.step(kStart + 120, host_);
  EXPECT_EQ(updater_.last_text(), at(kStart + 120) + "everything is up to date.");
  EXPECT_EQ(updater_.next_check(), kStart + 120 + 21600);
  updater_.step(kStart + 3000, host_);
  EXPECT_EQ(host_.site.requests.size(), 1u);
  updater_.check_now();
  EXPECT_EQ(updater_.next_text(kStart + 3000, true), local_hour_minute(kStart + 3000));
  updater_.step(kStart + 3000, host_);
  EXPECT_EQ(host_.site.requests.size(), 2u);
}

TEST_F(AutoUpdateTest, OneFailingAddonDoesNotStopTheOther) {
  publish({newer_stats(), newer_speed()});
  host_.site.files.erase(kDownloads + "LK-Speed-2.2.0.zip");
  test::LogWatch log;
  updater_.step(kStart + 120, host_);
  EXPECT_EQ(updater_.last_text(),
            at(kStart + 120) + "installed LK-Stats 0.6.0. LK-Speed 2.2.0 didn't install (refused 404 http_404: ).");
  EXPECT_TRUE(log.saw("WARN  automatic update of LK-Speed 2.2.0: refused 404 http_404: "));
  EXPECT_TRUE(log.saw("INFO  automatic update: LK-Stats 0.6.0"));
  EXPECT_EQ(host_.rescans, 1);
}

TEST_F(AutoUpdateTest, AnInstallThatFailedOrWentNowhereIsNotListedAsInstalled) {
  const std::string label = "_forever_ (" + (root_ / "wow").string() + ")";
  publish({unpackable_stats()});
  test::LogWatch log;
  updater_.step(kStart + 120, host_);
  EXPECT_EQ(updater_.last_text(), at(kStart + 120) + "LK-Stats 9.9.20 didn't install (LK-Stats in " + label +
                                      ": zip entry escapes its folder).");
  EXPECT_TRUE(log.saw("WARN  automatic update of LK-Stats 9.9.20: LK-Stats in " + label));
  EXPECT_FALSE(log.saw("INFO  automatic update: LK-Stats"));

  std::filesystem::remove_all(package_cache_dir());
  publish({newer_stats()});
  host_.clients.clear();
  AutoUpdater later(kStart);
  later.step(kStart + 120, host_);
  EXPECT_EQ(later.last_text(), at(kStart + 120) + "LK-Stats 0.6.0 didn't install (it went into no WoW folder).");
}

TEST_F(AutoUpdateTest, ProgramUpdateWaitsForTheGameToClose) {
  publish({}, "1.5.0");
  host_.running = true;
  test::LogWatch log;
  updater_.step(kStart + 120, host_);
  EXPECT_EQ(updater_.last_text(), at(kStart + 120) + "Larkspur 1.5.0 goes in when WoW closes.");
  EXPECT_TRUE(log.saw("INFO  automatic update: Larkspur 1.5.0 waits until WoW closes"));
  EXPECT_TRUE(host_.hand_overs.empty());

  EXPECT_EQ(updater_.step(kStart + 200, host_), UpdateOutcome::Stay);  // still running: nothing
  EXPECT_EQ(host_.site.requests.size(), 1u);

  host_.running = false;
  EXPECT_EQ(updater_.step(kStart + 300, host_), UpdateOutcome::HandedOver);
  ASSERT_EQ(host_.hand_overs.size(), 1u);
  EXPECT_EQ(host_.hand_overs[0].second, "1.5.0");
  EXPECT_EQ(host_.state_saves, 1);
  EXPECT_EQ(host_.busy, std::vector<std::optional<std::string>>{"Updating to Larkspur 1.5.0"});
  EXPECT_TRUE(log.saw("INFO  automatic update: handing over to 1.5.0"));
  EXPECT_EQ(updater_.next_check(), kStart + 120 + 21600);
}

TEST_F(AutoUpdateTest, FailedHandOverIsListedAndForgotten) {
  publish({}, "1.5.0");
  host_.hand_over_result = fail("cannot write the update: disk full");
  test::LogWatch log;
  EXPECT_EQ(updater_.step(kStart + 120, host_), UpdateOutcome::Stay);
  EXPECT_EQ(updater_.last_text(), at(kStart + 120) + "Larkspur 1.5.0 didn't install (cannot write the update: disk full).");
  EXPECT_EQ(updater_.pending_app_update(), std::nullopt);
  EXPECT_EQ(host_.busy.back(), std::nullopt);
  EXPECT_TRUE(log.saw("WARN  automatic update to 1.5.0: cannot write the update: disk full"));
}

TEST_F(AutoUpdateTest, RefusedManifestReadsAsCouldNotReach) {
  publish(carried_packages(), "", 8);  // below the sequence floor
  test::LogWatch log;
  updater_.step(kStart + 120, host_);
  EXPECT_EQ(updater_.last_text(), at(kStart + 120) + "couldn't reach larkspur.example, trying again later.");
  EXPECT_TRUE(log.saw("INFO  automatic update check: refusing an older manifest (sequence 8 < 9)"));
  EXPECT_EQ(host_.state_value.manifest_sequence, 0u);
}

// The real road: devsite serves the signed manifest and the files over loopback HTTP, the
// website client fetches them, the addon sync installs into a game folder and the hand-over
// starts the new program.
class DevsiteHost : public FakeHost {
 public:
  DevsiteHost(const std::string& base, std::vector<Client> game_folders, UpdatePlaces places)
      : client_(base), places_(std::move(places)) {
    clients = std::move(game_folders);
  }

  // What the engine wires: the website client's file GET, its errors in the user's words.
  Downloader downloader() override {
    return {client_.base(),
            [this](const std::string& url, std::size_t max,
                   const BodyProgress& received) -> Result<std::optional<std::string>> {
              auto got = client_.fetch_file(url, max, received);
              if (!got) return fail(got.error().display());
              return std::move(*got);
            }};
  }
  Result<void> hand_over(std::string_view program, std::string_view version) override {
    hand_overs.emplace_back(program, version);
    return hand_over_update(program, version, places_);
  }

 private:
  SiteClient client_;
  UpdatePlaces places_;
};

TEST_F(AutoUpdateTest, UpdatePublishedOnDevsiteReachesTheGameAndTheProgram) {
  const auto downloads = root_ / "downloads";
  std::filesystem::create_directories(downloads);  // devsite serves the folder it finds at start
  test::DevSite site(root_ / "site", {"--downloads", downloads.string()});
  const std::string files = site.base() + "/downloads/";
  const auto stats = newer_stats();
  const std::string program = read(std::filesystem::path(LK_FAKE_RELEASES) / "fake_release_good");
  write(downloads / "LK-Stats-0.6.0.zip", stats.zip);
  write(downloads / "larkspur-9.9.9", program);
  Json p = test::base_payload();
  p["addons"] = Json::array({test::addon_entry("LK-Stats", "0.6.0", stats.zip)});
  p["addons"][0]["url"] = files + "LK-Stats-0.6.0.zip";
  p["app"] = {{"version", "9.9.9"},
              {"packages", {{"linux-x86_64", {{"url", files + "larkspur-9.9.9"}, {"sha256", sha256_hex(program)},
                                              {"size", program.size()}}}}}};
  write(downloads / "manifest.json", test::sign_payload(dump_compact(p), root_ / "sign"));

  const Client forever = test::game_client(root_ / "wow", "_forever_", Flavor::Forever);
  DevsiteHost host(site.base(), {forever}, {root_ / "install", home_ / "update"});
  host.settings_value.api_base = site.base() + "/";
  host.settings_value.auto_updates = true;
  EXPECT_EQ(updater_.step(kStart + 120, host), UpdateOutcome::HandedOver);
  EXPECT_EQ(installed_addon_version(forever.dir, "LK-Stats"), "0.6.0");
  EXPECT_EQ(installed_addon_version(forever.dir, "LK-Speed"), "2.1.1");
  EXPECT_EQ(host.state_value.manifest_sequence, 9u);
  EXPECT_TRUE(read(installed_program(root_ / "install")) == program);
  for (int i = 0; i < 200 && !std::filesystem::exists(home_ / "started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(home_ / "started.txt"));

  site.fault({{"status", 503}, {"path", "/downloads/manifest.json"}});
  AutoUpdater later(kStart);
  later.step(kStart + 120, host);
  EXPECT_EQ(later.last_text(), at(kStart + 120) + "couldn't reach 127.0.0.1, trying again later.");
}

}  // namespace
}  // namespace lk
