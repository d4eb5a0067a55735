#include "engine/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "updates/addon_folder.h"
#include "updates/download.h"
#include "updates/packages.h"
#include "updates/sync.h"
#include "updates/update_link.h"
#include "updates/updater.h"
#include "build_config.h"
#include "combatlog/archive.h"
#include "core/dialogs.h"
#include "core/envelope.h"
#include "core/home.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "engine/site_settings_sync.h"
#include "engine/talent_fetch.h"
#include "game/addon_data.h"
#include "game/addon_fields.h"
#include "game/levelling.h"
#include "game/site_settings.h"
#include "platform/files.h"
#include "platform/life.h"
#include "platform/paths.h"
#include "site/crypto.h"
#include "site/outbox.h"
#include "site/links.h"
#include "site/secrets.h"

namespace lk {
namespace fs = std::filesystem;

namespace {

// Only a stored integer counts; the addon writes these times with time().
std::optional<std::int64_t> integer_member(const Json* table, std::string_view key) {
  const Json* v = member(table, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

// The boss encounters of every session, in order: what the pull summaries match pulls with.
std::vector<EncounterStart> encounter_starts(const Json& db) {
  std::vector<EncounterStart> out;
  for (const auto& [n, session] : numbered_entries(member(db, "sessions"))) {
    for (const auto& [m, encounter] : numbered_entries(member(*session, "encounters"))) {
      const auto id = integer_member(encounter, "encounterID");
      const auto started = integer_member(encounter, "startedAt");
      const auto server_started = integer_member(encounter, "serverStartedAt");
      if (!id || !started || !server_started) continue;
      EncounterStart e;
      e.encounter_id = static_cast<std::uint32_t>(*id);
      if (const auto difficulty = integer_member(encounter, "difficultyID"))
        e.difficulty_id = static_cast<std::uint32_t>(*difficulty);
      e.started_at = *started;
      e.server_started_at = *server_started;
      out.push_back(e);
    }
  }
  return out;
}

// Runs `work(i)` for every i below `count`, spread over a few threads (this one among them);
// returns when all are done. `work` must be safe to run for different i at the same time. The
// helpers run in background mode like the engine, so they spare a running game too.
template <class Work>
void for_each_in_parallel(std::size_t count, Work&& work) {
  constexpr unsigned kMostThreads = 4;
  const std::size_t threads =
      std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), kMostThreads});
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t n = 1; n < threads; ++n)
    helpers.emplace_back([&] {
      platform::enter_background_mode();
      drain();
    });
  drain();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

EngineDeps system_engine_deps() {
  return {unix_now, [](const Settings& s) { return find_clients(s); }, &system_processes(), {}, {}, steady_millis(),
          kTailReadBudget};
}

Engine::Engine(AppContext& ctx, CommandReceiver commands, EngineDeps deps)
    : ctx_(ctx),
      commands_(std::move(commands)),
      deps_(std::move(deps)),
      state_(load_state()),
      saver_(state_path(), *ctx.disk),
      settings_(ctx.settings.get()),
      auto_updater_(deps_.now()),
      parser_data_(load_parser_data()),
      pull_store_(pulls_dir(), *ctx.disk) {
  tails_.read_budget = deps_.log_read_budget;
  state_.installed_version = std::string(build::kVersion);
  saver_.mark_dirty();
  client_ = std::make_unique<SiteClient>(settings_.api_base);
  key_ = get_secret(kUploadKeySecret);
  if (auto lost = private_key_lost()) set_last_error(ctx_.status, fmt::format("Private data skipped: {}", *lost));
  outbox_ = outbox_dir();
  create_outbox_folders(outbox_);
  for (const fs::path& folder : {outbox_, outbox_ / "sent"})
    for (const Json& envelope : read_envelopes_of_kind(folder, kPullSummariesKind))
      for (auto& id : pull_summary_ids(envelope.value("payload", Json::object()))) known_pulls_.insert(std::move(id));
  if (auto trimmed = pull_store_.trim(now()); !trimmed) log_warn("could not trim the kept pulls: {}", trimmed.error());
}

Engine::~Engine() = default;

// ---- thread start and the cycle -------------------------------------------------------

void Engine::start() {
  log_info("Larkspur {} started", build::kVersion);
  check_identity();
  if (key_) fetch_site_settings_logged();
}

void Engine::check_identity() {
  if (!key_) {
    if (state_.whoami) {
      state_.whoami.reset();
      saver_.mark_dirty();
    }
    return;
  }
  auto who = get_whoami(*client_, *key_);
  if (who) {
    state_.whoami = *who;
    saver_.mark_dirty();
  } else if (const auto* refused = who.error().as<ApiError::KeyRefused>()) {
    set_last_error(ctx_.status, fmt::format("Your upload key was refused ({}). Pair again from {}/me/app.",
                                            refused->text, client_->site()));
  } else {
    log_info("whoami: {}", who.error().display());
  }
}

void Engine::run() {
  while (!ctx_.quit_requested) {
    const bool short_wait = turn();
    saver_.maybe_save(state_, now(), false);
    if (ctx_.quit_requested) break;
    auto command = commands_.receive_for(next_wait(short_wait));
    if (!command) {
      if (commands_.senders_gone()) break;
      continue;
    }
    bool go_on = handle(*command);
    while (go_on) {
      auto more = commands_.try_receive();
      if (!more) break;
      go_on = handle(*more);
    }
    if (!go_on) break;
  }
  saver_.maybe_save(state_, now(), true);
}

// The read budget spares a running game the disk; while none runs, a backlog of combat logs is
// read turn after turn, still a budget at a time, so progress, checkpoints and commands come
// between the pieces. A turn that read nothing of it (a file that cannot be read) waits as usual.
std::chrono::seconds Engine::next_wait(bool short_wait) const {
  if (backlog_progress_ && backlog_moved_ && !running_.any_running) return std::chrono::seconds(0);
  return std::chrono::seconds(short_wait ? kShortWait : kLongWait);
}

void run_engine(AppContext& ctx, CommandReceiver commands, EngineDeps deps) {
  platform::name_this_thread("engine");
  platform::enter_background_mode();
  Engine engine(ctx, std::move(commands), std::move(deps));
  engine.start();
  engine.run();
  log_info("Larkspur stopped");
}

// ---- the turn -------------------------------------------------------------------------

bool Engine::turn() {
  settings_ = ctx_.settings.get();
  const std::int64_t t = now();

  if (t - last_install_scan_ >= kInstallScanGap) find_game_folders();
  running_ = scan_wow_processes(clients_, *deps_.processes);
  if (waiting_updates_ready(state_, clients_, running_)) sync_addons();
  report_installed_addons();

  if (!settings_.paused) {
    read_saved_data();
    read_levelling_data();
    if (settings_.upload_combat_logs) follow_combat_logs();
    upload_batch();
  }
  // Logs that are not being read show no progress and ask for no short wait.
  if (settings_.paused || !settings_.upload_combat_logs) backlog_progress_.reset();

  archive_old_logs();
  if (auto_updater_.step(now(), *this) == UpdateOutcome::HandedOver) ctx_.quit_requested = true;
  publish();
  const auto queue = queue_entries();
  return running_.any_running || backlog_progress_ || !queue || !queue->empty();
}

std::optional<std::vector<OutboxEntry>> Engine::queue_entries() {
  auto listed = list_outbox(outbox_);
  if (listed) {
    if (queue_error_) {
      const std::string shown = *std::exchange(queue_error_, std::nullopt);
      ctx_.status.with([&](Status& s) {
        if (s.last_error == shown) s.last_error.reset();
      });
    }
    return std::move(*listed);
  }
  if (std::string shown = fmt::format("Uploads wait: {}", listed.error()); queue_error_ != shown) {
    queue_error_ = shown;
    set_last_error(ctx_.status, std::move(shown));
  }
  return std::nullopt;
}

void Engine::find_game_folders() {
  clients_ = deps_.find_clients(settings_);
  last_install_scan_ = now();
  sync_addons();
}

std::vector<const Client*> Engine::used_forever_clients() const {
  std::vector<const Client*> out;
  for (const Client& c : clients_)
    if (c.flavor == Flavor::Forever && !c.ignored) out.push_back(&c);
  return out;
}

void Engine::report_installed_addons() {
  if (clients_.empty()) return;
  Json installed = lk::installed_addons(clients_);
  set_latest_installed(installed);
  if (!key_ || settings_.paused) return;
  std::string text = dump_compact(installed);
  if (text == state_.installed_reported || now() - state_.installed_failed_at < kInstalledReportRetry) return;
  if (auto reported = lk::report_installed(*client_, *key_, installed); reported) {
    state_.installed_reported = std::move(text);
  } else {
    state_.installed_failed_at = now();
    log_info("installed report: {}", reported.error().display());
  }
  saver_.mark_dirty();
}

Engine::Queued Engine::queue_items(std::vector<UploadItem> items, const Json& addon_facts) {
  const EnvelopeClient envelope_client{addon_facts, latest_installed()};
  Queued out;
  if (items.empty()) return out;
  const std::int64_t t = now();
  // The envelopes are made and compressed on several cores at once (each payload moves into
  // its envelope), then queued one by one in order.
  std::vector<std::optional<PreparedEnvelope>> prepared(items.size());
  for_each_in_parallel(items.size(), [&](std::size_t i) {
    UploadItem& item = items[i];
    if (item.kind == "guildbank" && t < state_.guildbank_denied_until) return;
    prepared[i] = prepare_envelope(make_envelope(
        UploadItem{item.kind, item.subject, item.idempotency_key, std::move(item.characters), std::move(item.payload)},
        envelope_client, t));
  });
  auto queue = list_outbox(outbox_);  // once for the batch; each enqueue keeps it current
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!prepared[i]) continue;
    const UploadItem& item = items[i];
    auto result = enqueue_prepared(*ctx_.disk, outbox_, queue, state_.sent, item.kind, item.subject,
                                   item.idempotency_key, *prepared[i]);
    if (!result) {
      set_last_error(ctx_.status, result.error().text);
      // A record refused for good is handled: making it again from the same data cannot help.
      if (result.error().kind != EnqueueError::Kind::Refused) out.failed.push_back(i);
      if (result.error().kind == EnqueueError::Kind::QueueFull)
        full_queue_bytes_ = queued_bytes(queue_entries().value_or(std::vector<OutboxEntry>{}));
    } else if (*result == Enqueued::Queued) {
      ++out.queued;
    }
  }
  return out;
}

bool Engine::queue_has_room() {
  if (!full_queue_bytes_) return true;
  const auto queue = queue_entries();
  if (!queue || queued_bytes(*queue) >= *full_queue_bytes_) return false;
  full_queue_bytes_.reset();
  return true;
}

void Engine::read_saved_data() {
  // While the queue is as full as when it last refused a record, reading changed files again
  // would only make the same records and the same refusal.
  if (!queue_has_room()) return;
  for (const Client* client : used_forever_clients()) {
    auto files = saved_variables_files(*client, "LK-Stats");
    if (files.empty()) files = saved_variables_files(*client, "Larkspur");
    for (const fs::path& file : files) {
      const std::string path = platform::path_to_utf8(file);
      const auto mtime = platform::file_mtime_seconds(file);
      if (!mtime || *mtime > now() - kSavedFileSettle) continue;
      const auto recorded = state_.sv_mtimes.find(path);
      const bool changed = recorded == state_.sv_mtimes.end() || recorded->second != *mtime;
      // After a start each file is read once, unchanged or not, for its characters and
      // encounters; after that only when the game wrote it again.
      if (!changed && char_lists_.contains(path)) continue;

      auto db = load_db(file);
      if (!db) {
        set_last_error(ctx_.status, fmt::format("LK-Stats data: {}", db.error()));
        continue;
      }
      const Json* chars = member(*db, "chars");
      char_lists_[path] = chars ? *chars : Json();
      const Json* client_facts = member(*db, "client");
      const auto saved_at = integer_member(client_facts, "savedAt");
      const auto server_saved_at = integer_member(client_facts, "serverSavedAt");
      if (saved_at && server_saved_at) {
        state_.clock_skew_s = *saved_at - *server_saved_at;
        saver_.mark_dirty();
      }
      encounters_ = encounter_starts(*db);
      if (!changed) continue;

      auto key = load_or_create_private_key();
      if (!key) set_last_error(ctx_.status, fmt::format("Private data skipped: {}", key.error()));
      std::optional<PrivateSealer> sealer;
      if (key) sealer = private_sealer(*key);
      const Settings& settings = settings_;
      auto items = build_items(*db, [&](std::string_view k) { return share_for(settings, k); },
                               sealer ? &*sealer : nullptr, settings_.site ? settings_.site->rev : 0);
      if (!items) {  // read again next turn
        set_last_error(ctx_.status, fmt::format("LK-Stats data: {}", items.error()));
        continue;
      }
      const Queued result = queue_items(std::move(*items), addon_facts(*db));
      if (result.queued > 0) log_info("queued {} upload(s) from LK-Stats data", result.queued);
      // A record the queue could not take for now (full disk or queue) is made again from the
      // file later; what was queued meanwhile is not queued twice.
      if (!result.failed.empty()) continue;
      state_.sv_mtimes[path] = *mtime;
      saver_.mark_dirty();
    }
  }
}

void Engine::read_levelling_data() {
  if (!queue_has_room()) return;
  std::vector<const Json*> char_lists;
  for (const auto& [path, chars] : char_lists_) char_lists.push_back(&chars);
  std::size_t queued = 0;
  for (const Client* client : used_forever_clients()) {
    if (!installed_addon_version(client->dir, kSpeedAddon)) continue;
    auto scan = levelling_items(*client, char_lists, settings_, state_.sv_mtimes,
                                [](const fs::path& dir) { return installed_addon_version(dir, kSpeedAddon); }, now());
    if (scan.state_changed) saver_.mark_dirty();
    const Queued result = queue_items(std::move(scan.items), Json());
    queued += result.queued;
    for (std::size_t i : result.failed) state_.sv_mtimes.erase(scan.change_keys[i]);  // read again next turn
  }
  if (queued > 0) log_info("queued {} levelling upload(s) from LK-Speed data", queued);
}

void Engine::follow_combat_logs() {
  // A full queue would refuse the pulls again and send the log back to where it stood, so the
  // same piece would be read every turn for nothing: the logs wait where they are instead.
  if (!queue_has_room()) {
    backlog_progress_.reset();
    return;
  }
  const auto logs_before = state_.logs;
  TailBytes bytes;
  for (const Client* client : used_forever_clients()) {
    const auto outputs = tail_logs(state_.logs, logs_dir(client->dir), tails_, parser_data_,
                                   settings_.log_retention_days, client_running(running_, client->dir), now(), &bytes);
    for (const TailOutput& out : outputs) {
      std::vector<UploadItem> items;
      for (UploadItem& item : build_pull_payloads(out.file_name, out.meta, out.records, encounters_,
                                                  state_.clock_skew_s.value_or(0), parser_data_.version))
        if (auto fresh = without_known_pulls(std::move(item), known_pulls_)) items.push_back(std::move(*fresh));
      if (items.empty()) continue;
      // Kept for the page before they are queued: a stop in between reads them again, and
      // the store keeps each pull once, so none is missing from the page.
      std::vector<std::vector<Json>> kept_of(items.size());
      for_each_in_parallel(items.size(), [&](std::size_t i) { kept_of[i] = kept_pulls(items[i].payload); });
      std::vector<Json> kept;
      for (auto& pulls : kept_of) std::move(pulls.begin(), pulls.end(), std::back_inserter(kept));
      if (auto stored = pull_store_.add_kept(out.file_name, std::move(kept), now()); !stored)
        log_warn("could not keep the pulls of {} for the page: {}", out.file_name, stored.error());
      std::vector<std::vector<std::string>> ids;
      for (const UploadItem& item : items) ids.push_back(pull_summary_ids(item.payload));
      const std::vector<std::size_t> refused = queue_items(std::move(items), Json()).failed;
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (std::find(refused.begin(), refused.end(), i) == refused.end())
          for (auto& id : ids[i]) known_pulls_.insert(std::move(id));
      if (!refused.empty()) read_log_again(out.path, logs_before);
      // The checkpoint past the queued pulls is kept at once, so a hard stop re-reads as little as can be.
      saver_.maybe_save(state_, now(), true);
    }
  }
  if (state_.logs != logs_before) saver_.mark_dirty();  // an idle turn writes nothing
  show_backlog(bytes);
}

// A turn that leaves bytes unread starts a backlog, which shows its progress (once it has run
// a second) until a turn reads the logs to their ends.
void Engine::show_backlog(const TailBytes& bytes) {
  backlog_moved_ = bytes.read > 0;
  if (bytes.left == 0) {
    backlog_progress_.reset();
    return;
  }
  if (!backlog_progress_) {
    backlog_progress_.emplace(ctx_.status, "Reading combat logs", deps_.clock_ms);
    backlog_read_ = 0;
  }
  backlog_read_ += bytes.read;
  backlog_progress_->update(backlog_read_, backlog_read_ + bytes.left);
}

// The queue refused some of a log's pulls (a full queue or disk). Nothing of them is kept in
// memory: the log's record goes back to where it stood before this turn and its parser is
// dropped, so the next turn, or the next start, reads them again from the checkpoint before
// them; the ones that were queued are known by then and not queued twice. Until they are all
// queued the log is not finished, so it is neither marked uploaded nor archived.
void Engine::read_log_again(const std::string& path, const std::map<std::string, LogFileState>& logs_before) {
  LogFileState& record = state_.logs[path];
  if (auto before = logs_before.find(path); before != logs_before.end()) {
    record = before->second;
  } else {
    std::string identity = std::move(record.identity);
    record = LogFileState{};
    record.identity = std::move(identity);
  }
  record.finished = record.uploaded = false;
  tails_.by_path.erase(path);
}

void Engine::upload_batch() {
  if (!key_ || !timers_.due(now())) return;
  if (const auto queue = queue_entries(); !queue || queue->empty()) return;
  UploadFollowUps follow_ups{[this] { return fetch_site_settings(); }, [this] { return fetch_talents(); }};
  const BatchResult result =
      run_upload_batch(UploadBatch{*client_, *key_, outbox_, state_, timers_, ctx_.status, follow_ups}, now());
  if (result.state_changed) saver_.mark_dirty();
}

void Engine::archive_old_logs() {
  if (running_.any_running || now() - last_archive_run_ < kArchivePassSeconds) return;
  last_archive_run_ = now();
  std::vector<fs::path> logs_dirs;
  for (const Client* client : used_forever_clients()) logs_dirs.push_back(logs_dir(client->dir));
  ProgressReport report(ctx_.status, "Archiving combat logs", deps_.clock_ms);
  archive_logs(logs_dirs, settings_.log_archive, settings_.log_retention_days, state_.logs, now(), report.callback());
  saver_.mark_dirty();
}

void Engine::publish() {
  Status fresh;
  fresh.version = build::kVersion;
  const auto queue = queue_entries();
  fresh.queued = queue ? queue->size() : 0;
  bool any_forever = false;
  for (const Client& c : clients_) {
    any_forever = any_forever || c.flavor == Flavor::Forever;
    StatusClient sc{platform::path_to_utf8(c.folder),
                    platform::path_to_utf8(c.dir),
                    platform::path_to_utf8(c.root),
                    std::string(flavor_name(c.flavor)),
                    c.flavor_source,
                    client_running(running_, c.dir),
                    c.ignored,
                    {},
                    {}};
    const auto seen = wow_account_choices(settings_, c);
    for (std::string& name : wow_account_names(c.dir)) {
      const bool left_out = std::find(c.left_out_accounts.begin(), c.left_out_accounts.end(), name) != c.left_out_accounts.end();
      const bool known = seen.contains(name);
      sc.accounts.push_back({std::move(name), !left_out, known});
    }
    for (std::string_view addon : {"LK-Stats", "LK-Speed"})
      if (auto v = installed_addon_version(c.dir, addon)) sc.addons[std::string(addon)] = *v;
    fresh.clients.push_back(std::move(sc));
  }
  fresh.notes = status_notes(state_.pending_addon_updates, any_forever);
  const Phase phase = status_phase(PhaseFacts{key_.has_value(), settings_.paused, fresh.queued, timers_.due(now()),
                                              running_.any_running, !queue.has_value()},
                                   client_->site());
  fresh.phase = phase.phase;
  fresh.detail = phase.detail;
  fresh.key_id = stored_key_id();
  fresh.auto_next = auto_updater_.next_text(now(), settings_.auto_updates);
  fresh.auto_last = auto_updater_.last_text();
  fresh.whoami = state_.whoami;
  fresh.paired = key_.has_value();
  fresh.wow_running = running_.any_running;
  publish_status(ctx_.status, fresh);
}

// ---- site settings and talent plans ---------------------------------------------

Result<std::string> Engine::fetch_site_settings() {
  return apply_site_settings(SiteSettingsFetch{*client_, key_, ctx_, state_, [this] { saver_.mark_dirty(); },
                                               [this](std::int64_t at) { auto_updater_.check_by(at); }, now()});
}

void Engine::fetch_site_settings_logged() {
  if (!key_) return;
  if (auto r = fetch_site_settings(); !r) log_info("settings: {}", r.error());
}

Result<std::string> Engine::fetch_talents() {
  return fetch_talent_plans(TalentFetch{*client_, key_, state_, [this] { saver_.mark_dirty(); },
                                        [this] {
                                          if (clients_.empty()) clients_ = deps_.find_clients(ctx_.settings.get());
                                          return plans_targets(clients_);
                                        },
                                        now()});
}

// ---- commands -----------------------------------------------------------------------

void Engine::reload_key() { key_ = get_secret(kUploadKeySecret); }

bool Engine::handle(const Command& command) {
  return std::visit(
      [this](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::UploadNow>) {
          timers_.retry_now();
          state_.sv_mtimes.clear();
          saver_.mark_dirty();
          last_install_scan_ = 0;
        } else if constexpr (std::is_same_v<C, command::Rescan>) {
          last_install_scan_ = 0;
        } else if constexpr (std::is_same_v<C, command::SettingsSaved>) {
          settings_ = ctx_.settings.get();
          if (trimmed_base(settings_.api_base) != client_->base()) client_ = std::make_unique<SiteClient>(settings_.api_base);
          last_install_scan_ = 0;
          state_.sv_mtimes.clear();
          saver_.mark_dirty();
          if (deps_.set_startup_entry) deps_.set_startup_entry(settings_.autostart);
          sync_addons();
        } else if constexpr (std::is_same_v<C, command::SyncSiteSettings>) {
          fetch_site_settings_logged();
        } else if constexpr (std::is_same_v<C, command::CheckUpdates>) {
          if (ctx_.settings.get().auto_updates) auto_updater_.check_now();
        } else if constexpr (std::is_same_v<C, command::OpenLink>) {
          act_on_link(c.link);
        } else if constexpr (std::is_same_v<C, command::KeyChanged>) {
          reload_key();
          timers_.retry_now();
          state_.installed_reported.reset();
          state_.installed_failed_at = 0;
          saver_.mark_dirty();
          check_identity();
          if (!key_ && ctx_.settings.get().site) {
            auto cleared = lk::update_settings(ctx_, [](Settings& s) -> Result<void> {
              s.site.reset();
              return {};
            });
            if (!cleared) log_warn("cannot save settings: {}", cleared.error());
          }
          fetch_site_settings_logged();
        } else if constexpr (std::is_same_v<C, command::Quit>) {
          return false;
        }
        return true;
      },
      command);
}

// ---- links ----------------------------------------------------------------------------

void Engine::act_on_link(const std::string& text) {
  auto link = parse_link(text);
  if (!link) {
    log_warn("ignored link: {}", link.error());
    return;
  }
  switch (link->action) {
    case Link::Action::Pair: {
      const auto key = link->param("key");
      if (!key || !check_upload_key_form(*key)) {
        log_warn("ignored link: {}", "that pairing link has no valid upload key");
        return;
      }
      pair_by_link(*key);
      return;
    }
    case Link::Action::Update:
      if (act_on_update_link(update_request_from(link->params), *this) == UpdateOutcome::HandedOver)
        ctx_.quit_requested = true;
      return;
    case Link::Action::Settings:
    case Link::Action::Talents: {
      auto r = link->action == Link::Action::Settings ? fetch_site_settings() : fetch_talents();
      message_box(r ? *r : r.error());
      return;
    }
    case Link::Action::Other:
      if (deps_.open_page) deps_.open_page("");
      return;
  }
}

void Engine::pair_by_link(const std::string& raw_key) {
  const std::string key(trim(raw_key));
  auto who = check_key_with_site(*client_, key);
  if (!who) {
    message_box(who.error());
    return;
  }
  if (key_ && *key_ == key) {
    message_box(fmt::format("This PC is already paired as {}.", who->name));
    return;
  }
  std::optional<std::string> old_name;
  if (key_ && state_.whoami && !state_.whoami->name.empty()) old_name = state_.whoami->name;
  if (!ask_yes_no(pair_question(client_->site(), who->name, key_.has_value(), old_name))) {
    log_info("pairing link for {} declined", who->name);
    return;
  }
  if (auto stored = set_secret(kUploadKeySecret, key); !stored) {
    message_box(stored.error());
    return;
  }
  if (auto private_key = load_or_create_private_key(); !private_key)
    log_warn("private key: {}", private_key.error());
  log_info("paired as {} by link (key {})", who->name, who->key_id.value_or(""));
  key_ = key;
  state_.whoami = *who;
  timers_.retry_now();
  saver_.mark_dirty();
  fetch_site_settings_logged();
  message_box(paired_message(client_->site(), who->name, ctx_.settings.get().auto_updates));
}

// ---- UpdateHost -------------------------------------------------------------------------

Settings Engine::settings() { return ctx_.settings.get(); }

Result<void> Engine::update_settings(const std::function<Result<void>(Settings&)>& change) {
  return lk::update_settings(ctx_, change);
}

void Engine::save_state_now() { saver_.maybe_save(state_, now(), true); }

Downloader Engine::downloader() {
  return {client_->base(),
          [this](const std::string& url, std::size_t max,
                 const BodyProgress& received) -> Result<std::optional<std::string>> {
            auto got = client_->fetch_file(url, max, received);
            if (!got) return fail(got.error().display());
            return *got;
          }};
}

std::vector<AddonPackage> Engine::packages_at_hand() { return available_packages(); }

std::vector<std::pair<std::string, std::string>> Engine::installed_addons() {
  if (clients_.empty()) clients_ = deps_.find_clients(ctx_.settings.get());
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : {"LK-Stats", "LK-Speed"}) {
    for (const Client& c : clients_) {
      if (c.ignored || c.flavor == Flavor::Other) continue;
      auto version = installed_addon_version(c.dir, name);
      if (!version) continue;
      std::pair<std::string, std::string> entry{std::string(name), *version};
      if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
    }
  }
  return out;
}

SyncReport Engine::sync_addons() {
  const Settings settings = ctx_.settings.get();
  if (clients_.empty()) clients_ = deps_.find_clients(settings);
  const RunningWow running = scan_wow_processes(clients_, *deps_.processes);
  const SyncReport report = run_addon_sync(clients_, running, settings, state_);
  for (const auto& failure : report.failed) set_last_error(ctx_.status, fmt::format("Addon install failed: {}", failure));
  saver_.mark_dirty();
  write_plans_lua(state_.talent_plans, state_.talents_fetched_at, site_host(settings), plans_targets(clients_));
  return report;
}

SyncReport Engine::rescan_and_sync_addons() {
  last_install_scan_ = 0;
  clients_ = deps_.find_clients(ctx_.settings.get());
  last_install_scan_ = now();
  return sync_addons();
}

void Engine::refresh_parser_data(const Manifest& manifest) {
  std::optional<ParserDataRelease> release;
  if (manifest.parser_data)
    release = ParserDataRelease{manifest.parser_data->version, manifest.parser_data->url, manifest.parser_data->size,
                                manifest.parser_data->sha256};
  const Downloader from = downloader();
  lk::refresh_parser_data(
      release,
      [&](std::string_view url, std::uint64_t size, std::string_view sha256) {
        return download_verified(from, std::string(url), size, sha256);
      },
      parser_data_);
}

Result<void> Engine::hand_over(std::string_view program, std::string_view version) {
  auto own = platform::own_executable_path();
  if (!own) return fail(own.error());
  return hand_over_update(program, version, UpdatePlaces{own->parent_path(), home_file("update")});
}

void Engine::set_busy(std::optional<std::string> text) { lk::set_busy(ctx_.status, std::move(text)); }

std::unique_ptr<ProgressReport> Engine::report_progress(std::string name) {
  return std::make_unique<ProgressReport>(ctx_.status, std::move(name), deps_.clock_ms);
}

bool Engine::ask(const std::string& question) { return ask_yes_no(question); }

void Engine::show(const std::string& message) { message_box(message); }

}  // namespace lk
