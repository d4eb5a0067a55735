// The program's icon as PNG files built into it, for the places outside the page that show it.
#pragma once

#include <string_view>

namespace lk {

std::string_view tray_icon_png();      // 32 by 32 pixels, with alpha
std::string_view launcher_icon_png();  // 256 by 256 pixels, with alpha

}  // namespace lk
