#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace lk::platform {
namespace {

UINT style_of(DialogKind kind) {
  const UINT always = MB_SETFOREGROUND | MB_TOPMOST;
  switch (kind) {
    case DialogKind::Info: return always | MB_OK | MB_ICONINFORMATION;
    case DialogKind::Question: return always | MB_YESNO | MB_ICONINFORMATION;
    case DialogKind::QuestionNoByDefault: return always | MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  }
  return always | MB_OK | MB_ICONINFORMATION;
}

}  // namespace

std::optional<bool> show_dialog(DialogKind kind, std::string_view text) {
  const bool question = kind != DialogKind::Info;
  if (auto command = env("LK_DIALOG_COMMAND"); command && !command->empty()) {
    auto out = run_and_capture({*command, question ? "question" : "info", std::string(text)}, {},
                               std::chrono::hours(24));
    if (!out) return std::nullopt;
    return out->exit_code == 0;
  }
  const int answer = MessageBoxW(nullptr, win::widen(text).c_str(), L"Larkspur", style_of(kind));
  if (answer == 0) return std::nullopt;
  return question ? answer == IDYES : true;
}

}  // namespace lk::platform
