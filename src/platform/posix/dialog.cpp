// Dialogs through the desktop's own tools (zenity on GNOME-like desktops, kdialog on KDE).
#include "platform/platform.h"
#include "platform/posix/find_program.h"

namespace lk::platform {
namespace {

using posix::find_program;

constexpr auto kWaitForUser = std::chrono::hours(24);

bool desktop_present() { return env("DISPLAY") || env("WAYLAND_DISPLAY"); }

}  // namespace

std::optional<bool> show_dialog(DialogKind kind, std::string_view text) {
  const bool question = kind == DialogKind::Question;
  std::vector<std::string> argv;
  if (auto command = env("LK_DIALOG_COMMAND"); command && !command->empty()) {
    argv = {*command, question ? "question" : "info", std::string(text)};
  } else if (!desktop_present()) {
    return std::nullopt;
  } else if (auto zenity = find_program("zenity")) {
    argv = {*zenity, question ? "--question" : "--info", "--title=Larkspur", "--no-markup", "--text", std::string(text)};
  } else if (auto kdialog = find_program("kdialog")) {
    argv = {*kdialog, "--title", "Larkspur", question ? "--yesno" : "--msgbox", std::string(text)};
  } else {
    return std::nullopt;
  }
  auto out = run_and_capture(argv, {}, kWaitForUser);
  if (!out) return std::nullopt;
  return out->exit_code == 0;
}

}  // namespace lk::platform
