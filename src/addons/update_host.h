// What the update link and the automatic updates need from the engine that runs them. The
// engine implements it over its own members; tests implement it with fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/download.h"
#include "addons/manifest.h"
#include "addons/packages.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/result.h"

namespace lk {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  virtual Settings settings() = 0;                                // a copy of the shared settings
  virtual Result<void> save_settings(const Settings& settings) = 0;  // save_settings through the context
  virtual State& state() = 0;                                     // the engine's live State
  virtual void mark_state_changed() = 0;
  virtual void save_state_now() = 0;                              // maybe_save_state with force
  virtual Downloader downloader() = 0;                            // api_base and the website client's GET
  virtual std::vector<AddonPackage> packages_at_hand() = 0;       // available_packages()
  virtual bool game_running() = 0;                                // the last process watch: any game runs
  virtual void sync_addons() = 0;                                 // the engine's addon sync
  virtual void rescan_and_sync_addons() = 0;  // last_install_scan := 0, find_clients, then the addon sync
  virtual void refresh_parser_data(const Manifest& manifest) = 0;
  // hand_over_update into the install folder; on success the caller ends the process.
  virtual Result<void> hand_over(std::string_view program, std::string_view version) = 0;
  virtual void set_busy(std::optional<std::string> text) = 0;
  virtual bool ask(const std::string& question) = 0;     // yes/no box
  virtual void show(const std::string& message) = 0;     // message box
};

// After a successful hand-over the engine sets the quit flag and ends with exit code 0.
enum class UpdateOutcome { Stay, HandedOver };

}  // namespace lk
