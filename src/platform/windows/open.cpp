#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <shellapi.h>

#include "platform/open.h"
#include "platform/paths.h"
#include "platform/programs.h"

namespace lk::platform {

void open_with_shell(const std::string& target) {
  if (auto command = env("LK_OPEN_COMMAND"); command && !command->empty()) {
    (void)start_detached({*command, target});
    return;
  }
  ShellExecuteW(nullptr, L"open", win::widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace lk::platform
