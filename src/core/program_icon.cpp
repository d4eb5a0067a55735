#include "core/program_icon.h"

namespace lk {

namespace icon_files {
// Generated at build time: a file's bytes by its name, empty when unknown.
std::string_view file(std::string_view name);
}  // namespace icon_files

std::string_view tray_icon_png() { return icon_files::file("favicon-32.png"); }
std::string_view launcher_icon_png() { return icon_files::file("icon.png"); }

}  // namespace lk
