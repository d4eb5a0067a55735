// Dialogs through the desktop's own tools (zenity on GNOME-like desktops, kdialog on KDE).
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/posix/find_program.h"
#include "platform/process.h"

namespace lk::platform {
namespace {

using posix::find_program;

constexpr auto kWaitForUser = std::chrono::hours(24);

bool desktop_present() { return env("DISPLAY") || env("WAYLAND_DISPLAY"); }

std::vector<std::string> zenity_call(const std::string& zenity, DialogKind kind, std::string_view text) {
  std::vector<std::string> argv = {zenity};
  switch (kind) {
    case DialogKind::Info: argv.emplace_back("--info"); break;
    case DialogKind::Question: argv.insert(argv.end(), {"--question", "--icon-name=dialog-information"}); break;
    case DialogKind::QuestionNoByDefault: argv.insert(argv.end(), {"--question", "--default-cancel"}); break;
  }
  argv.insert(argv.end(), {"--title=Larkspur", "--no-markup", "--text", std::string(text)});
  return argv;
}

// kdialog's warning question is its only one whose default button is No.
std::vector<std::string> kdialog_call(const std::string& kdialog, DialogKind kind, std::string_view text) {
  const char* what = kind == DialogKind::Info                  ? "--msgbox"
                     : kind == DialogKind::QuestionNoByDefault ? "--warningyesno"
                                                               : "--yesno";
  return {kdialog, "--title", "Larkspur", what, std::string(text)};
}

}  // namespace

std::optional<bool> show_dialog(DialogKind kind, std::string_view text) {
  std::vector<std::string> argv;
  if (auto command = env("LK_DIALOG_COMMAND"); command && !command->empty()) {
    argv = {*command, kind == DialogKind::Info ? "info" : "question", std::string(text)};
  } else if (!desktop_present()) {
    return std::nullopt;
  } else if (auto zenity = find_program("zenity")) {
    argv = zenity_call(*zenity, kind, text);
  } else if (auto kdialog = find_program("kdialog")) {
    argv = kdialog_call(*kdialog, kind, text);
  } else {
    return std::nullopt;
  }
  auto out = run_and_capture(argv, {}, kWaitForUser);
  if (!out) return std::nullopt;
  return out->exit_code == 0;
}

}  // namespace lk::platform
