#include "core/dialogs.h"

#include "core/log.h"
#include "platform/platform.h"

namespace lk {

void message_box(std::string_view text) {
  if (!platform::show_dialog(platform::DialogKind::Info, text)) log_info("{}", text);
}

bool ask_yes_no(std::string_view question) {
  auto answer = platform::show_dialog(platform::DialogKind::Question, question);
  if (!answer) {
    log_info("no way to ask on this desktop, taking no for: {}", question);
    return false;
  }
  return *answer;
}

}  // namespace lk
