// The program is killed (SIGKILL) at random moments while the game keeps writing: saved
// files change and the combat log grows between runs. Nothing may be lost or damaged: every
// envelope made reaches the site or is still queued, queue files always read, state.json and
// settings.json always parse, no addon is left half-installed, and the combat log resumes from
// its checkpoint without losing or doubling a pull.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "updates/addon_folder.h"
#include "updates/addon_install.h"
#include "combatlog/sample_log.h"
#include "core/gzip.h"
#include "core/json_io.h"
#include "drills/drill_scale.h"
#include "platform/files.h"
#include "site/outbox.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "support/running_program.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
const std::string kKey = "lkp_" + std::string(40, 'd') + "K1l";

// The sample raid log with its date moved to day `copy` of 2026 (about a year of copies), so
// every copy is a new evening with pulls of its own.
std::string log_copy(const std::string& sample, int copy) {
  const std::string date = fmt::format("{:02}/{:02}/2026", 1 + copy / 28, 1 + copy % 28);
  std::string out;
  std::size_t from = 0;
  while (from < sample.size()) {
    std::size_t nl = sample.find('\n', from);
    if (nl == std::string::npos) nl = sample.size() - 1;
    out += date;
    out.append(sample, from + 10, nl + 1 - (from + 10));  // "10/30/2026" is 10 characters
    from = nl + 1;
  }
  return out;
}

class KillDrill : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    site_ = std::make_unique<test::DevSite>(root_ / "site", std::vector<std::string>{"--key", kKey, "--officer"});
    const fs::path wow = root_ / "World of Warcraft";
    client_ = test::make_client(wow, "_forever_");
    saved_ = client_ / "WTF" / "Account" / "A" / "SavedVariables" / "LK-Stats.lua";
    log_ = client_ / "Logs" / "WoWCombatLog-010126_200000.txt";
    write(home_ / "settings.json", Json{{"api_base", site_->base()}, {"wow_roots", {wow.string()}}}.dump());
    write(root_ / "secrets.json", Json{{"upload-key", kKey}}.dump());
    fs::create_directories(log_.parent_path());
    saved_text_ = read(fs::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua");
    sample_ = std::string(sample_raid_log());
  }
  void TearDown() override {
    site_.reset();
    Sandbox::TearDown();
  }

  // The game between two runs: a character levels, the saved file is rewritten and the log grows.
  void play(int round) {
    std::string text = saved_text_;
    text.replace(text.find("[\"level\"] = 60"), 14, "[\"level\"] = " + std::to_string(10 + round % 50));
    write(saved_, text);
    fs::last_write_time(saved_, fs::file_time_type::clock::now() - std::chrono::seconds(30));
    ASSERT_TRUE(platform::append_to_file(log_, log_copy(sample_, round)));
  }

  // What must hold after every kill.
  void check_files(int round) {
    for (const char* name : {"state.json", "settings.json"}) {
      if (!fs::exists(home_ / name)) continue;
      EXPECT_TRUE(parse_json_strict(read(home_ / name))) << name << " after kill " << round;
    }
    for (const auto& entry : fs::directory_iterator(home_))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".broken")) << entry.path() << " after kill " << round;
    for (const char* sub : {"", "sent"}) {
      for (const auto& e : std::vector<OutboxEntry>(list_outbox(outbox_dir() / sub).value())) {
        made_.insert(e.key);
        auto json = gzip_decompress(read(outbox_dir() / sub / e.name), kMaxEnvelopeBytes);
        EXPECT_TRUE(json && parse_json_strict(*json)) << e.name << " after kill " << round;
      }
    }
  }

  std::unique_ptr<test::DevSite> site_;
  fs::path client_, saved_, log_;
  std::string saved_text_, sample_;
  std::set<std::string> made_;
};

TEST_F(KillDrill, NothingIsLostOrDamagedWhenTheProgramIsKilledAtRandom) {
  const int rounds = test::drill_rounds(12, 100);
  std::mt19937 rng(1215);
  for (int round = 0; round < rounds; ++round) {
    play(round);
    test::RunningProgram program({"--run-here", "--background"}, {});
    // Most of a run's work happens in its first moments: kill there more often.
    const int ms = round % 2 == 0 ? static_cast<int>(rng() % 300) : static_cast<int>(rng() % 2500);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    program.kill_now();
    check_files(round);
  }

  // One last run, left alone until the queue is empty, then stopped as on log-off.
  test::RunningProgram last({"--run-here", "--background"}, {});
  EXPECT_TRUE(test::wait_until([&] { return list_outbox(outbox_dir()).value().empty() && fs::exists(home_ / "state.json"); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(last.stop(), 0);
  check_files(rounds);

  const Json received = site_->received();
  std::multiset<std::string> stored;
  for (const auto& u : received["uploads"]) stored.insert(u["key"].get<std::string>());
  for (const auto& key : made_) EXPECT_EQ(stored.count(key), 1u) << "envelope " << key << " never arrived";

  // Every pull of every evening arrived, each exactly once.
  std::map<std::string, int> pulls;
  for (const auto& u : received["uploads"]) {
    if (u["kind"] != "pull-summaries") continue;
    auto envelope = parse_json_strict(read(root_ / "site" / "devsite-data" / "uploads" / u["file"].get<std::string>()));
    ASSERT_TRUE(envelope);
    for (const auto& p : (*envelope)["payload"]["pulls"]) ++pulls[p["pull_key"].get<std::string>()];
  }
  EXPECT_EQ(pulls.size(), static_cast<std::size_t>(3 * rounds));
  for (const auto& [key, n] : pulls) EXPECT_EQ(n, 1) << "pull " << key << " arrived " << n << " times";

  // The addons are whole: installed, loadable, and no staging or old folder left beside them.
  const fs::path addons = client_ / "Interface" / "AddOns";
  for (const char* name : {"LK-Stats", "LK-Speed"}) EXPECT_TRUE(check_addon_folder(addons / name, name)) << name;
  for (const auto& entry : fs::directory_iterator(addons)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "LK-Stats" || name == "LK-Speed" || name == kInstallLockName) << "left behind: " << name;
  }
}

}  // namespace
}  // namespace lk
