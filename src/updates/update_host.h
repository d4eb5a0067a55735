// What the update link and the automatic updates need from the engine that runs them. The
// engine implements it over its own members; tests implement it with fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "updates/download.h"
#include "updates/manifest.h"
#include "updates/packages.h"
#include "updates/sync.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/result.h"

namespace lk {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  virtual Settings settings() = 0;                                // a copy of the shared settings
  // update_settings through the context: the change is made to the settings as they are when
  // it is saved, so choices made meanwhile (a pause from the tray) are kept.
  virtual Result<void> update_settings(const std::function<Result<void>(Settings&)>& change) = 0;
  virtual State& state() = 0;                                     // the engine's live State
  virtual void mark_state_changed() = 0;
  virtual void save_state_now() = 0;                              // maybe_save_state with force
  virtual Downloader downloader() = 0;                            // api_base and the website client's GET
  virtual std::vector<AddonPackage> packages_at_hand() = 0;       // available_packages()
  // Name and version of each addon installed in the used game folders, each pair once, LK-Stats first.
  virtual std::vector<std::pair<std::string, std::string>> installed_addons() = 0;
  virtual bool game_running() = 0;                                // the last process watch: any game runs
  virtual SyncReport sync_addons() = 0;                           // the engine's addon sync
  virtual SyncReport rescan_and_sync_addons() = 0;  // last_install_scan := 0, find_clients, then the addon sync
  virtual void refresh_parser_data(const Manifest& manifest) = 0;
  // hand_over_update into the install folder; on success the caller ends the process.
  virtual Result<void> hand_over(std::string_view program, std::string_view version) = 0;
  virtual void set_busy(std::optional<std::string> text) = 0;
  // Shows the progress of long work (a download) while the report lives; none by default.
  virtual std::unique_ptr<ProgressReport> report_progress(std::string /*name*/) { return nullptr; }
  virtual bool ask(const std::string& question) = 0;     // yes/no box
  virtual void show(const std::string& message) = 0;     // message box
};

// What to tell of a piece of work's progress: the report's callback, or nothing without one.
inline ProgressFn progress_of(const std::unique_ptr<ProgressReport>& report) {
  return report ? report->callback() : ProgressFn{};
}

// After a successful hand-over the engine sets the quit flag and ends with exit code 0.
enum class UpdateOutcome { Stay, HandedOver };

}  // namespace lk
