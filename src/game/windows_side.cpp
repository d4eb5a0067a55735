#include "game/windows_side.h"

#include "game/wine_discovery.h"
#include "game/wine_prefix.h"
#include "platform/paths.h"
#include "platform/windows_side.h"

namespace lk {
namespace {

// Windows itself: the system's registry, environment and drives; paths are already local.
class NativeWindows final : public WindowsSide {
 public:
  std::string name() const override { return {}; }
  std::optional<std::string> hklm_string(std::string_view key, std::string_view value) const override {
    return platform::hklm_string(key, value);
  }
  std::vector<std::string> hklm_subkeys(std::string_view key) const override { return platform::hklm_subkeys(key); }
  std::optional<std::string> program_data() const override { return platform::env("ProgramData"); }
  std::vector<char> drive_letters() const override { return platform::drive_letters(); }
  std::optional<std::filesystem::path> local_path(std::string_view windows_path) const override {
    return platform::path_from_utf8(windows_path);
  }
};

}  // namespace

void for_each_windows_side(const std::function<void(const WindowsSide&)>& visit) {
  if (platform::runs_windows_natively()) {
    visit(NativeWindows());
    return;
  }
  for (auto& prefix : find_wine_prefixes(WinePlaces::from_environment())) visit(WinePrefix(std::move(prefix)));
}

}  // namespace lk
