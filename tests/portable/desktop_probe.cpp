// What the program finds of the desktop's libraries: prints the keychain's absence reason (or
// "keychain present") and what the tray shell answers on a display that does not exist.
#include <cstdio>
#include <cstdlib>

#include "platform/keychain.h"
#include "platform/tray.h"

int main() {
  using lk::platform::TrayOutcome;
  if (lk::platform::keychain_present()) std::printf("keychain present\n");
  else std::printf("keychain: %s\n", lk::platform::keychain_absence().c_str());
  ::setenv("DISPLAY", ":lk-no-such-display", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  const TrayOutcome outcome = lk::platform::run_tray_shell({}, {}, std::chrono::seconds(1), {});
  std::printf("tray: %s\n", outcome == TrayOutcome::NoLibrary   ? "no library"
                            : outcome == TrayOutcome::NoDesktop ? "no desktop"
                                                                : "shown");
  return 0;
}
