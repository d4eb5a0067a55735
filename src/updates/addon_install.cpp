#include "updates/addon_install.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/any_case.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/programs.h"
#include "updates/addon_folder.h"
#include "updates/zip_unpack.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using platform::FileLock;

constexpr std::chrono::milliseconds kLockPoll{50};

// Process id and milliseconds, so two runs never share a staging folder.
std::string run_suffix() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("{}-{}", platform::current_process_id(), ms.count());
}

bool folder_here(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

fs::path child(const fs::path& folder, std::string_view name) { return folder / platform::path_from_utf8(name); }

// The folder's install lock, waiting up to `wait` while another install holds it. A lock file
// that cannot be made (a folder the user may not write) gives an unheld lock: the install then
// fails on its own writes with the system's reason.
Result<FileLock> lock_folder(const fs::path& addons, std::chrono::milliseconds wait) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto [outcome, lock] = FileLock::try_take(addons / kInstallLockName);
    if (outcome != FileLock::Outcome::HeldElsewhere) return std::move(lock);
    if (std::chrono::steady_clock::now() >= give_up)
      return fail(fmt::format("another copy of Larkspur is installing into {}", platform::path_to_utf8(addons)));
    std::this_thread::sleep_for(kLockPoll);
  }
}

// Swaps the unpacked folder in; `staging` is removed by the caller.
Result<void> swap_in(const fs::path& addons, const fs::path& staging, const std::string& name, const std::string& suffix) {
  const fs::path fresh = child(staging, name);
  platform::reset_inherited_permissions(fresh);
  if (auto ok = check_addon_folder(fresh, name); !ok) return ok;

  // The game loads the folder in whatever case it is spelled; the new one takes its place
  // under the addon's own name.
  const fs::path current = child_any_case(addons, name);
  const fs::path target = child(addons, name);
  const fs::path old = child(addons, fmt::format(".lk-old-{}-{}", name, suffix));
  std::error_code ec;
  const bool moved = exists_here(current);
  if (moved) {
    if (auto aside = platform::rename_path(current, old); !aside)
      return fail(fmt::format("cannot move the old {} aside: {}", name, aside.error()));
  }
  auto put_back = [&] {
    remove_folder(target);
    std::error_code ignored;
    if (moved) fs::rename(old, current, ignored);
  };
  fs::rename(fresh, target, ec);
  if (ec) {
    const std::string why = ec.message();
    put_back();
    return fail(fmt::format("cannot put {} in place: {}", name, why));
  }
  platform::reset_inherited_permissions(target);
  if (auto ok = check_addon_folder(target, name); !ok) {
    put_back();
    return ok;
  }
  remove_folder(old);
  return {};
}

bool is_leftover(const fs::path& entry) {
  const std::string name = platform::path_to_utf8(entry.filename());
  return (name.starts_with(".lk-staging-") || name.starts_with(".lk-old-")) && folder_here(entry);
}

}  // namespace

Result<void> install_package(const fs::path& addons, const AddonPackage& package) {
  const std::string& name = package.spec.name;
  std::error_code ec;
  fs::create_directories(addons, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(addons), ec.message()));
  auto lock = lock_folder(addons, kInstallLockWait);
  if (!lock) return fail(lock.error());

  const std::string suffix = run_suffix();
  const fs::path staging = child(addons, fmt::format(".lk-staging-{}-{}", name, suffix));
  Result<void> result = unpack_package(package.zip, name, staging);
  if (result) result = swap_in(addons, staging, name, suffix);
  remove_folder(staging);
  return result;
}

bool remove_addon(const fs::path& addons, std::string_view name) {
  const fs::path folder = child_any_case(addons, name);
  if (!folder_here(folder)) return false;
  const fs::path aside = child(addons, fmt::format(".lk-old-{}-{}", name, run_suffix()));
  std::error_code ec;
  fs::rename(folder, aside, ec);
  if (ec) return false;
  remove_folder(aside);
  return true;
}

void clear_install_leftovers(const fs::path& addons) {
  if (!folder_here(addons)) return;
  auto [outcome, lock] = FileLock::try_take(addons / kInstallLockName);
  if (outcome != FileLock::Outcome::Taken) return;  // another copy is at work, or we cannot tell
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(addons, ec), end; !ec && it != end; it.increment(ec))
    if (is_leftover(it->path())) leftovers.push_back(it->path());
  for (const fs::path& folder : leftovers) remove_folder(folder);
}

void remove_install_lock(const fs::path& addons) {
  const fs::path file = addons / kInstallLockName;
  if (!exists_here(file)) return;
  auto [outcome, lock] = FileLock::try_take(file);
  if (outcome != FileLock::Outcome::Taken) return;
  lock.release();
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace lk
