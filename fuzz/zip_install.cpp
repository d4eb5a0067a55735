// Feeds arbitrary bytes as an addon package through the installer into a scratch AddOns
// folder. Whatever the bytes, nothing may be written outside that folder, a failure must
// leave it empty (no staging or old folder behind), and a success must leave exactly the
// addon's folder, which the game would load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "scratch.h"
#include "updates/addon_folder.h"
#include "updates/addon_install.h"
#include "updates/sync.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

// The install lock stays in the AddOns folder between installs, as in a game folder.
std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != lk::kInstallLockName) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path game = lk_fuzz::scratch() / "game";
  const fs::path addons = game / "AddOns";
  fs::create_directories(game);
  lk::AddonPackage package;
  package.spec.name = "LK-Stats";
  package.spec.version = "1.0";
  package.zip.assign(reinterpret_cast<const char*>(data), size);

  auto installed = lk::install_package(addons, package);
  check(entries(game) == 1, "something was written beside the AddOns folder");
  if (installed) {
    check(entries(addons) == 1 && fs::is_directory(addons / "LK-Stats"), "an install left more than the addon");
    check(lk::check_addon_folder(addons / "LK-Stats", "LK-Stats").has_value(), "installed folder does not load");
  } else {
    check(entries(addons) == 0, "a failed install left something behind");
  }
  fs::remove_all(addons);
  return 0;
}
