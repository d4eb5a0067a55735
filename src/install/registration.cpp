#include "install/registration.h"

#include <system_error>

#include "build_config.h"
#include "core/program_icon.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/programs.h"

namespace lk {

namespace fs = std::filesystem;

fs::path install_dir() {
  const fs::path base = platform::local_app_data_dir().value_or(platform::fallback_data_dir());
  return base / "Programs" / "Larkspur";
}

fs::path installed_exe() { return install_dir() / platform::path_from_utf8(platform::program_file_name()); }

bool is_installed_program(const fs::path& program) {
  std::error_code ec;
  return fs::equivalent(program, installed_exe(), ec) && !ec;
}

Result<void> register_program(const fs::path& program) {
  return platform::write_program_registration({.program = program,
                                               .install_dir = install_dir(),
                                               .version = build::kVersion,
                                               .site = build::kSite,
                                               .icon_png = launcher_icon_png()});
}

Result<void> set_startup_entry(const std::optional<fs::path>& program) {
  return program ? platform::write_startup_entry(*program) : platform::remove_startup_entry();
}

void remove_registration() {
  platform::remove_program_registration();
  (void)set_startup_entry(std::nullopt);
}

}  // namespace lk
