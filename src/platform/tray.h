// The notification-area icon with its menu: the thin shell that the tray's menu model (ui/tray.h)
// drives. Windows: Shell_NotifyIconW with a hidden message window. Linux: a StatusNotifierItem
// through libayatana-appindicator3 (else libappindicator3) when a desktop session is present
// and the system has one of those libraries.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::platform {

struct TrayMenuEntry {
  enum class Kind { Plain, Check, Separator } kind = Kind::Plain;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

// What the menu model may change while the loop runs; only on the loop's thread.
class TrayControls {
 public:
  virtual ~TrayControls() = default;
  virtual void set_text(std::size_t entry, const std::string& text) = 0;
  virtual void set_checked(std::size_t entry, bool checked) = 0;
  // The icon's hover text (here: the indicator's title, which desktops show on hover).
  virtual void set_tooltip(const std::string& text) = 0;
};

struct TrayHandlers {
  // At the start and every `wake_every` after it; false ends the loop.
  std::function<bool(TrayControls&)> wake;
  // A menu entry was chosen; `checked` is a check entry's new state. False ends the loop.
  std::function<bool(TrayControls&, std::size_t entry, bool checked)> chosen;
  // The icon itself was clicked (Windows: left button released). Desktops that always open the
  // menu on a click offer this on the middle button, as the menu's entry `click_entry`.
  std::function<void()> clicked;
  std::size_t click_entry = 0;
};

enum class TrayOutcome { Ended, NoDesktop, NoLibrary };

// Shows the icon and the menu and runs the desktop's event loop on this thread until a handler
// ends it. Returns at once, having shown nothing, NoDesktop when there is no desktop session to
// show an icon in, NoLibrary when there is one but the system lacks the library that shows it.
TrayOutcome run_tray_shell(std::string_view icon_png, const std::vector<TrayMenuEntry>& menu,
                           std::chrono::seconds wake_every, const TrayHandlers& handlers);

}  // namespace lk::platform
