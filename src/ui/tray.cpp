#include "ui/tray.h"

#include <fmt/format.h>

#include <thread>

#include "core/log.h"
#include "core/program_icon.h"
#include "core/progress.h"
#include "core/settings.h"

namespace lk {
namespace {

using Entry = platform::TrayMenuEntry;

// The first `units` UTF-16 code units' worth of UTF-8 text; a character outside the Basic
// Multilingual Plane takes two units.
std::string cut_to_utf16_units(const std::string& text, std::size_t units) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    const std::size_t width = byte >= 0xF0 ? 2 : 1;
    if (used + width > units) return text.substr(0, i);
    used += width;
  }
  return text;
}

}  // namespace

std::vector<Entry> tray_menu(const Settings& settings) {
  using Kind = Entry::Kind;
  return {
      {Kind::Plain, "Starting...", false, false},
      {Kind::Separator, "", true, false},
      {Kind::Plain, "Open Larkspur", true, false},
      {Kind::Plain, "Upload now", true, false},
      {Kind::Check, "Pause uploads", true, settings.paused},
      {Kind::Plain, fmt::format("Open my page on {}", site_host(settings)), true, false},
      {Kind::Plain, "What gets sent...", true, false},
      {Kind::Separator, "", true, false},
      {Kind::Plain, "Uninstall Larkspur...", true, false},
      {Kind::Plain, "Quit", true, false},
  };
}

std::string status_line(const Status& status) {
  if (status.busy) return *status.busy;
  if (status.phase.empty()) return "Starting...";
  return fmt::format("{}: {}", status.phase, status.detail);
}

std::string tooltip_text(const Status& status, const std::string& line) {
  std::string text = "Larkspur\n";
  if (status.progress)
    text += fmt::format("{} {}%\n", status.progress->name, progress_percent(*status.progress));
  text += status.notes.empty() ? line : status.notes.front();
  return cut_to_utf16_units(text, kTooltipBufferUnits - 1);
}

TrayModel::TrayModel(AppContext& ctx, TrayActions actions)
    : ctx_(ctx), actions_(std::move(actions)), shown_tick_(ctx.settings.get().paused) {}

bool TrayModel::wake(platform::TrayControls& controls) {
  if (ctx_.quit_requested) return false;
  const Status status = ctx_.status.get();
  // The tooltip follows the status line and the percentage of long work, not every note.
  std::string line = status_line(status);
  const int percent = status.progress ? progress_percent(*status.progress) : -1;
  if (line != shown_line_) controls.set_text(tray_entry::Status, line);
  if (line != shown_line_ || percent != shown_percent_) controls.set_tooltip(tooltip_text(status, line));
  shown_line_ = std::move(line);
  shown_percent_ = percent;
  if (const bool paused = ctx_.settings.get().paused; paused != shown_tick_) {
    controls.set_checked(tray_entry::PauseUploads, paused);
    shown_tick_ = paused;
  }
  return true;
}

bool TrayModel::choose(platform::TrayControls& controls, std::size_t entry, bool) {
  switch (entry) {
    case tray_entry::OpenLarkspur: actions_.open_page(""); break;
    case tray_entry::UploadNow: ctx_.send(command::UploadNow{}); break;
    case tray_entry::PauseUploads: {
      // The settings own the tick: the choice turns the stored setting over (whatever the
      // shell's own copy of the tick says), and the menu then shows what was stored. A failed
      // save shows the tick as it was.
      (void)update_settings(ctx_, [](Settings& s) -> Result<void> {
        s.paused = !s.paused;
        return {};
      });
      shown_tick_ = ctx_.settings.get().paused;
      controls.set_checked(tray_entry::PauseUploads, shown_tick_);
      break;
    }
    case tray_entry::MyPage: actions_.open_my_page(); break;
    case tray_entry::WhatGetsSent: actions_.open_page("sent"); break;
    case tray_entry::Uninstall: actions_.start_uninstall(); break;
    case tray_entry::Quit:
      ctx_.quit_requested = true;
      ctx_.send(command::Quit{});
      return false;
    default: break;
  }
  return true;
}

void TrayModel::click() { actions_.open_page(""); }

int run_tray(AppContext& ctx, TrayActions actions) {
  TrayModel model(ctx, std::move(actions));
  const platform::TrayHandlers handlers{
      .wake = [&](platform::TrayControls& c) { return model.wake(c); },
      .chosen = [&](platform::TrayControls& c, std::size_t entry, bool checked) { return model.choose(c, entry, checked); },
      .clicked = [&] { model.click(); },
      .click_entry = tray_entry::OpenLarkspur,
  };
  const auto outcome = platform::run_tray_shell(tray_icon_png(), tray_menu(ctx.settings.get()), kTrayWake, handlers);
  if (outcome == platform::TrayOutcome::NoLibrary)
    log_warn("no tray icon: neither libayatana-appindicator3.so.1 nor libappindicator3.so.1 is installed");
  if (outcome != platform::TrayOutcome::Ended) {
    while (!ctx.quit_requested) std::this_thread::sleep_for(kTrayWake);
  }
  return 0;
}

}  // namespace lk
