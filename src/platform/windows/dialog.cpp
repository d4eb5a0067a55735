#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/platform.h"

namespace lk::platform {

std::optional<bool> show_dialog(DialogKind kind, std::string_view text) {
  const bool question = kind == DialogKind::Question;
  if (auto command = env("LK_DIALOG_COMMAND"); command && !command->empty()) {
    auto out = run_and_capture({*command, question ? "question" : "info", std::string(text)}, {},
                               std::chrono::hours(24));
    if (!out) return std::nullopt;
    return out->exit_code == 0;
  }
  const UINT style = MB_SETFOREGROUND | MB_TOPMOST | (question ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
  const int answer = MessageBoxW(nullptr, win::widen(text).c_str(), L"Larkspur", style);
  if (answer == 0) return std::nullopt;
  return answer == IDYES || answer == IDOK;
}

}  // namespace lk::platform
