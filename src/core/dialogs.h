// Message boxes and yes/no questions with the caption "Larkspur". Where no dialog can be
// shown (no desktop), the text goes to the activity log and a question is answered no.
#pragma once

#include <string_view>

namespace lk {

void message_box(std::string_view text);
bool ask_yes_no(std::string_view question);

}  // namespace lk
