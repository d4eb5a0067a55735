// The notification-area icon as it is first added: the program's 32 by 32 image and the
// tooltip "Larkspur", before any status is known.
#pragma once

#include "platform/windows/win.h"  // first: shellapi.h needs windows.h

#include <shellapi.h>

#include <string_view>

namespace lk::platform::win {

// Messages about the icon reach `window` as `callback_message`. The caller destroys hIcon.
NOTIFYICONDATAW first_icon_data(HWND window, UINT callback_message, std::string_view icon_png);

}  // namespace lk::platform::win
