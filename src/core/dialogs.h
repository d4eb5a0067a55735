// Message boxes and yes/no questions with the caption "Larkspur". Where no dialog can be
// shown (no desktop), the text goes to the activity log and a question is answered no.
#pragma once

#include <string_view>

namespace lk {

void message_box(std::string_view text);
// A question in the message box's own style, Yes the default button (links ask these).
bool ask_yes_no(std::string_view question);
// A question whose yes cannot be undone (the uninstall's): No is the default button, so a
// stray Enter declines.
bool ask_yes_no_default_no(std::string_view question);

}  // namespace lk
