// The engine: the program's worker. One thread owns the persistent State, the website client
// and the upload queue, and runs the cycle: a turn of work, then a wait for a command or the
// next timer. A turn finds game folders, watches the game, reads what the addons saved, queues
// and uploads envelopes, follows combat logs, keeps the addons in place, archives old logs,
// checks for updates and publishes the status. The page and the tray only send commands and
// read the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "updates/auto_update.h"
#include "updates/update_host.h"
#include "combatlog/parser_data.h"
#include "combatlog/pull_store.h"
#include "combatlog/pulls.h"
#include "combatlog/tailer.h"
#include "core/app_context.h"
#include "core/commands.h"
#include "core/progress.h"
#include "core/state.h"
#include "game/process_watch.h"
#include "game/wow.h"
#include "site/api.h"
#include "site/outbox.h"
#include "site/upload.h"

namespace lk {

// What the engine takes from the world, replaced by fakes in tests.
struct EngineDeps {
  std::function<std::int64_t()> now;  // whole seconds since 1970
  std::function<std::vector<Client>(const Settings&)> find_clients;
  const ProcessSource* processes = nullptr;
  std::function<void(std::string_view page)> open_page;  // the local page; "" for its start
  // Writes the start-up entry when `autostart` is on and the program is installed, else removes it.
  std::function<void(bool autostart)> set_startup_entry;
  MillisClock clock_ms = steady_millis();  // times long work, for its progress
  std::uint64_t log_read_budget = kTailReadBudget;  // bytes of combat log per folder and turn
};

EngineDeps system_engine_deps();

inline constexpr std::int64_t kInstallScanGap = 601;
inline constexpr std::int64_t kSavedFileSettle = 5;  // the game may still be writing a younger file
inline constexpr std::int64_t kInstalledReportRetry = 1800;
inline constexpr std::int64_t kShortWait = 10;  // while a game runs or uploads wait
inline constexpr std::int64_t kLongWait = 45;

class Engine final : public UpdateHost {
 public:
  // Never fails: whatever cannot be read starts empty.
  Engine(AppContext& ctx, CommandReceiver commands, EngineDeps deps = system_engine_deps());
  ~Engine() override;

  // The start line, the identity check and the site settings.
  void start();
  // One pass of the cycle; true when the next wait is short.
  bool turn();
  // False for Quit.
  bool handle(const Command& command);
  // Turns and waits until Quit, the quit flag, or the loss of every sender; then saves.
  void run();
  // The wait for a command after a turn that returned `short_wait`: none while a backlog of
  // combat logs is being read and no game runs.
  std::chrono::seconds next_wait(bool short_wait) const;

  bool paired() const { return key_.has_value(); }
  const std::vector<Client>& clients() const { return clients_; }

  // UpdateHost: what the update link and the automatic updates use.
  Settings settings() override;
  Result<void> update_settings(const std::function<Result<void>(Settings&)>& change) override;
  State& state() override { return state_; }
  void mark_state_changed() override { saver_.mark_dirty(); }
  void save_state_now() override;
  Downloader downloader() override;
  std::vector<AddonPackage> packages_at_hand() override;
  std::vector<std::pair<std::string, std::string>> installed_addons() override;
  bool game_running() override { return running_.any_running; }
  SyncReport sync_addons() override;
  SyncReport rescan_and_sync_addons() override;
  void refresh_parser_data(const Manifest& manifest) override;
  Result<void> hand_over(std::string_view program, std::string_view version) override;
  void set_busy(std::optional<std::string> text) override;
  std::unique_ptr<ProgressReport> report_progress(std::string name) override;
  bool ask(const std::string& question) override;
  void show(const std::string& message) override;

 private:
  std::int64_t now() const { return deps_.now(); }
  std::vector<const Client*> used_forever_clients() const;

  void check_identity();
  void fetch_site_settings_logged();
  Result<std::string> fetch_site_settings();
  Result<std::string> fetch_talents();
  void reload_key();

  void find_game_folders();
  void report_installed_addons();
  void read_saved_data();
  void read_levelling_data();
  void follow_combat_logs();
  void show_backlog(const TailBytes& bytes);
  void read_log_again(const std::string& path, const std::map<std::string, LogFileState>& logs_before);
  void upload_batch();
  void archive_old_logs();
  void publish();
  struct Queued {
    std::size_t queued = 0;
    // Indexes of the items the queue could not take for now (full disk or queue); an item it
    // refuses for good (too large) is reported and counts as handled.
    std::vector<std::size_t> failed;
  };
  // False while the queue is no emptier than when it last refused a record for being full.
  bool queue_has_room();
  Queued queue_items(std::vector<UploadItem> items, const Json& addon_facts);
  // The upload queue as it stands; none when it cannot be read, which is shown as the last
  // error once per failure and taken back when the queue reads again.
  std::optional<std::vector<OutboxEntry>> queue_entries();

  void act_on_link(const std::string& text);
  void pair_by_link(const std::string& key);

  AppContext& ctx_;
  CommandReceiver commands_;
  EngineDeps deps_;

  State state_;
  StateSaver saver_;
  std::unique_ptr<SiteClient> client_;
  std::optional<std::string> key_;
  std::filesystem::path outbox_;

  Settings settings_;  // this turn's copy
  std::vector<Client> clients_;
  RunningWow running_;
  std::int64_t last_install_scan_ = 0;
  UploadTimers timers_;
  std::int64_t last_archive_run_ = 0;
  AutoUpdater auto_updater_;

  std::map<std::string, Json> char_lists_;  // LK-Stats file path -> its `chars`
  std::vector<EncounterStart> encounters_;
  ParserData parser_data_;
  LogTails tails_;
  // A backlog of combat logs that takes more than one turn: bytes read since it began.
  std::optional<ProgressReport> backlog_progress_;
  std::uint64_t backlog_read_ = 0;
  bool backlog_moved_ = false;  // the last turn read some of it
  // The pulls and trash segments already queued or recently sent, by key and start: after a
  // hard stop or a refusal of the queue a log is read again from an older checkpoint, and what
  // it closes again is not sent twice.
  std::set<std::string> known_pulls_;
  PullStore pull_store_;  // the pulls handed to the queue, kept for the page
  // The queue's size when it last refused a record for being full; none once it shrank.
  std::optional<std::uint64_t> full_queue_bytes_;
  std::optional<std::string> queue_error_;  // the listing failure shown, while it lasts
};

// The engine thread's body: background mode, then Engine::start and Engine::run.
void run_engine(AppContext& ctx, CommandReceiver commands, EngineDeps deps = system_engine_deps());

}  // namespace lk
