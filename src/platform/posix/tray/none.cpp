// The tray of a build without libayatana-appindicator3: there is no icon to show.
#include "platform/tray.h"

namespace lk::platform {

TrayOutcome run_tray_shell(std::string_view, const std::vector<TrayMenuEntry>&, std::chrono::seconds,
                           const TrayHandlers&) {
  return TrayOutcome::NoDesktop;
}

}  // namespace lk::platform
