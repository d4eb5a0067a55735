// Message boxes and yes/no questions (MessageBoxW on Windows, zenity or kdialog here).
#pragma once

#include <optional>
#include <string_view>

namespace lk::platform {

// Info: a message box with the information icon. Question: yes and no in the message box's
// own style, Yes the default button. QuestionNoByDefault: for a yes that cannot be undone,
// with the question icon and No the default button, so a stray Enter declines.
enum class DialogKind { Info, Question, QuestionNoByDefault };

// Shows a message box (caption "Larkspur", on top) or a yes/no question and waits for the
// user. LK_DIALOG_COMMAND, when set, is run instead with the kind ("info", or "question" for
// both kinds of question) and the text as its two arguments; its exit status 0 means yes.
// Returns nothing when there is no way to show a dialog at all (the caller then logs the
// text; a question counts as no).
std::optional<bool> show_dialog(DialogKind kind, std::string_view text);

}  // namespace lk::platform
