// The tray: the icon in the notification area with its menu, whose first line is the live
// status. It owns the main thread for the rest of the process. The menu model here is the
// same on every system; platform/tray.h shows it.
//
// Menu: status line (disabled), separator, "Open Larkspur", "Upload now", "Pause uploads"
// (ticked while paused), "Open my page on {site}", "What gets sent...", separator,
// "Uninstall Larkspur...", "Quit".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "platform/tray.h"

namespace lk {

// What the tray asks of the rest of the program.
struct TrayActions {
  std::function<void(std::string_view page_name)> open_page;  // the local page; "" for its start
  std::function<void()> open_my_page;                         // the account's page on the website
  std::function<void()> start_uninstall;                      // on a thread of its own
};

namespace tray_entry {
enum : std::size_t { Status, OpenLarkspur = 2, UploadNow, PauseUploads, MyPage, WhatGetsSent, Uninstall = 8, Quit };
}

inline constexpr std::chrono::seconds kTrayWake{2};
// The notification area's tooltip buffer in UTF-16 code units, its terminator included.
inline constexpr std::size_t kTooltipBufferUnits = 128;

std::vector<platform::TrayMenuEntry> tray_menu(const Settings& settings);

// The busy text while there is one, else "{phase}: {detail}"; "Starting..." until the engine
// has published a phase.
std::string status_line(const Status& status);

// "Larkspur", a line break, the long work under way with its percentage and a line break when
// there is one, and the first note or else the status line, cut to fit the tooltip buffer
// without splitting a character.
std::string tooltip_text(const Status& status, const std::string& line);

// The menu's behaviour, driven by the shell on the main thread.
class TrayModel {
 public:
  TrayModel(AppContext& ctx, TrayActions actions);

  // Every kTrayWake: false once quit was requested; otherwise refreshes the status line and
  // tooltip when the line changed, and puts the pause tick in line with the setting.
  bool wake(platform::TrayControls& controls);
  // A chosen menu entry; false for "Quit". "Pause uploads" turns the stored setting over and
  // sets the tick to what was stored: the shell's `checked` is only its own guess.
  bool choose(platform::TrayControls& controls, std::size_t entry, bool checked);
  void click();

 private:
  AppContext& ctx_;
  TrayActions actions_;
  std::string shown_line_ = "Starting...";
  int shown_percent_ = -1;  // of the long work under way, -1 for none
  bool shown_tick_;
};

// Runs the tray until quit is requested (by "Quit" or from the page) and returns exit code 0.
// Without a desktop session there is no icon: the thread only waits for the quit request.
int run_tray(AppContext& ctx, TrayActions actions);

}  // namespace lk
