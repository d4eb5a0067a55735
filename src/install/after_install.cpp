#include "install/after_install.h"

#include <system_error>

#include "updates/addon_folder.h"
#include "updates/packages.h"
#include "updates/sync.h"
#include "updates/updater.h"
#include "build_config.h"
#include "core/disk.h"
#include "core/home.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "game/process_watch.h"
#include "game/wow.h"
#include "install/registration.h"

namespace lk {

void after_install(bool first) {
  std::error_code ec;
  std::filesystem::remove(old_program(install_dir()), ec);
  std::filesystem::remove(new_program(install_dir()), ec);
  (void)register_program(installed_exe());
  remove_folder(home_file("update"));

  const Settings settings = load_settings();
  State state = load_state();
  const std::vector<Client> clients = find_clients(settings);
  const SyncReport report = sync_addons(clients, scan_wow_processes(clients), settings, state, available_packages());

  state.installed_version = build::kVersion;
  (void)save_state(system_disk(), state_path(), state);
  log_info("after install (first: {}): installed {}, removed {}, queued {}, errors {}", first, report.installed.size(),
           report.removed.size(), report.waiting.size(), report.failed.size());
}

}  // namespace lk
