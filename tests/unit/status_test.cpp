#include "core/status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/progress.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

// The table is shared with the browser tests, which check the page's stand-in against it.
TEST(StatusPhase, FirstMatchingPhaseWins) {
  std::ifstream file(std::filesystem::path(LK_FIXTURES) / "status-phases.json");
  const Json table = Json::parse(file);
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const Json& f = c["facts"];
    const PhaseFacts facts{.paired = f["paired"],
                           .paused = f["paused"],
                           .queued = f["queued"],
                           .backoff_over = f["backoff_over"],
                           .wow_running = f["wow_running"]};
    std::string detail = c["detail"];
    if (auto at = detail.find("{site}"); at != std::string::npos) detail.replace(at, 6, "larkspur.example");
    EXPECT_EQ(status_phase(facts, "larkspur.example"), (Phase{c["phase"], detail})) << f.dump();
  }
}

TEST(StatusNotes, WaitingAddonsAndMissingForeverFolder) {
  const std::map<std::string, std::vector<std::string>> pending = {
      {"C:\\Games\\World of Warcraft\\_retail_\\", {"LK-Stats", "LK-Speed"}},
      {"/home/p/Games/wow/_classic_era_", {"LK-Speed"}},
      {"/home/p/Games/other", {}},
  };
  EXPECT_EQ(status_notes(pending, true),
            (std::vector<std::string>{
                "LK-Speed update ready for _classic_era_: it installs when that WoW closes, then restart WoW to load it.",
                "LK-Stats and LK-Speed update ready for _retail_: it installs when that WoW closes, then restart WoW to "
                "load it."}));
  EXPECT_EQ(status_notes({}, false),
            std::vector<std::string>{
                "No WoW: Forever folder found yet. Add your WoW folder in Settings if it lives somewhere unusual."});
}

using StatusShared = test::Sandbox;

TEST_F(StatusShared, PublishKeepsWhatEventsWrote) {
  Locked<Status> shared;
  set_busy(shared, "Checking the update");
  shared.with([](Status& s) {
    s.sent_this_run = 4;
    s.last_upload_at = "10:15";
    s.rejected = {"character A-R: bad"};
  });
  test::LogWatch log;
  set_last_error(shared, "can't reach larkspur.example (timed out)");
  EXPECT_TRUE(log.saw("WARN  can't reach larkspur.example (timed out)"));

  Status fresh;
  fresh.version = "1.4.1";
  fresh.phase = "Waiting";
  fresh.queued = 3;
  fresh.sent_this_run = 99;      // not the turn's to write
  fresh.last_error = std::nullopt;  // nor this
  publish_status(shared, fresh);

  Status s = shared.get();
  EXPECT_EQ(s.phase, "Waiting");
  EXPECT_EQ(s.queued, 3u);
  EXPECT_EQ(s.sent_this_run, 4u);
  EXPECT_EQ(s.last_error, "can't reach larkspur.example (timed out)");
  EXPECT_EQ(s.busy, "Checking the update");
  EXPECT_EQ(s.rejected.size(), 1u);

  set_busy(shared, std::nullopt);
  EXPECT_FALSE(shared.get().busy);
}

TEST(StatusJson, MembersInOrderWithNulls) {
  Status s;
  s.clients.push_back({"_retail_", "/wow/_retail_", "/wow", "forever", "folder", true, false, {{"LK-Stats", "2.1"}}, {}});
  OrderedJson j = status_to_json(s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "phase", "detail", "paired", "whoami", "wow_running", "queued",
                                            "sent_this_run", "last_upload_at", "last_error", "rejected", "notes",
                                            "clients", "busy", "progress", "key_id", "auto_next", "auto_last",
                                            "crash_report"}));
  EXPECT_TRUE(j["whoami"].is_null());
  EXPECT_TRUE(j["busy"].is_null());
  EXPECT_TRUE(j["progress"].is_null());
  EXPECT_EQ(j["clients"][0].dump(),
            R"({"folder":"_retail_","dir":"/wow/_retail_","root":"/wow","flavor":"forever","flavor_source":"folder",)"
            R"("running":true,"ignored":false,"addons":{"LK-Stats":"2.1"},"accounts":[]})");
}

// Long work shows in the status once it has run a second, and only until it ends; work that
// ends sooner never shows.
TEST(StatusProgress, ShownAfterASecondOnlyWhileTheWorkRuns) {
  Locked<Status> shared;
  std::int64_t ms = 5000;
  const MillisClock clock = [&] { return ms; };
  {
    ProgressReport quick(shared, "Archiving combat logs", clock);
    ms += 900;
    quick.update(10, 100);
    EXPECT_TRUE(status_to_json(shared.get())["progress"].is_null());
  }
  EXPECT_FALSE(shared.get().progress);
  {
    ProgressReport report(shared, "Downloading LK-Stats", clock);
    ms += 2500;
    report.update(300, 1200);
    EXPECT_EQ(status_to_json(shared.get())["progress"].dump(),
              R"({"name":"Downloading LK-Stats","done":300,"total":1200,"seconds":2})");
    EXPECT_EQ(progress_percent(*shared.get().progress), 25);
    report.update(1300, 1200);  // a file that grew while it was read counts as done
    EXPECT_EQ(progress_percent(*shared.get().progress), 100);
  }
  EXPECT_TRUE(status_to_json(shared.get())["progress"].is_null());
}

}  // namespace
}  // namespace lk
