// Dialogs through the desktop's own tools (zenity on GNOME-like desktops, kdialog on KDE).
#include <unistd.h>

#include "platform/platform.h"

namespace lk::platform {
namespace {

constexpr auto kWaitForUser = std::chrono::hours(24);

std::optional<std::string> find_program(std::string_view name) {
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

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
