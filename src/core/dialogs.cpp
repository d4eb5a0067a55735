#include "core/dialogs.h"

#include "core/log.h"
#include "platform/dialog.h"

namespace lk {
namespace {

bool ask(platform::DialogKind kind, std::string_view question) {
  auto answer = platform::show_dialog(kind, question);
  if (!answer) {
    log_info("no way to ask on this desktop, taking no for: {}", question);
    return false;
  }
  return *answer;
}

}  // namespace

void message_box(std::string_view text) {
  if (!platform::show_dialog(platform::DialogKind::Info, text)) log_info("{}", text);
}

bool ask_yes_no(std::string_view question) { return ask(platform::DialogKind::Question, question); }

bool ask_yes_no_default_no(std::string_view question) {
  return ask(platform::DialogKind::QuestionNoByDefault, question);
}

}  // namespace lk
