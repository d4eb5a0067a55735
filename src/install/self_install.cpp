#include "install/self_install.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "build_config.h"
#include "core/ascii.h"
#include "core/dialogs.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/registration.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/programs.h"
#include "updates/packages.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Copies through a ".installing" file beside the target and renames it over the target, so a
// half-copied program is never started. The old program may still be running for a moment
// (Windows keeps its file busy until it has gone), hence the attempts.
Result<void> copy_into_place(const fs::path& from, const fs::path& to, const SelfInstallDeps& deps) {
  fs::path staging = to;
  staging.replace_extension("installing");
  std::string last_error;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    auto copied = platform::copy_file_over(from, staging);
    if (copied) {
      std::error_code ec;
      fs::rename(staging, to, ec);
      if (!ec) return {};
      last_error = ec.message();
    } else {
      last_error = copied.error();
    }
    if (attempt < kCopyAttempts) deps.sleep(kCopyRetryWait);
  }
  std::error_code ignored;
  fs::remove(staging, ignored);
  return fail(fmt::format("could not copy the app into place: {}", last_error));
}

bool lies_in(const fs::path& file, const fs::path& folder) {
  const fs::path rel = platform::final_path_or_same(file).lexically_relative(platform::final_path_or_same(folder));
  return !rel.empty() && *rel.begin() != "..";
}

// A downloaded "larkspur*" program in the Downloads folder goes once this process has ended:
// the installed copy is the one to keep.
void tidy_download(const fs::path& own) {
  auto downloads = platform::downloads_dir();
  if (!downloads || !lies_in(own, *downloads)) return;
  const std::string name = ascii_lower(platform::path_to_utf8(own.filename()));
  const std::string extension =
      ascii_lower(platform::path_to_utf8(fs::path(platform::program_file_name()).extension()));
  if (name.starts_with("larkspur") && name.ends_with(extension)) platform::delete_after_exit(own);
}

// The version of the installed program when it is newer than this copy. The installed program
// writes its version into the state at every start, and after each install or update.
std::optional<std::string> newer_installed_version(bool already_installed) {
  if (!already_installed) return std::nullopt;
  auto installed = load_state().installed_version;
  if (!installed || !version_newer(*installed, build::kVersion)) return std::nullopt;
  return installed;
}

Result<void> install(const CommandLine& cmd, const SelfInstallDeps& deps) {
  const bool quiet = cmd.has("--quiet");
  const Settings settings = load_settings();
  const fs::path target = installed_exe();
  std::error_code ec;
  const bool already_installed = fs::exists(target, ec);

  if (auto newer = newer_installed_version(already_installed)) {
    log_info("kept the installed Larkspur {}: this copy is the older {}", *newer, build::kVersion);
    std::vector<std::string> argv = {platform::path_to_utf8(target)};
    if (auto link = cmd.link()) argv.push_back(*link);
    if (auto started = deps.start(argv); !started) return started;
    if (!quiet)
      message_box(fmt::format("A newer Larkspur ({}) is already installed; this copy is {}. Starting the installed one.",
                              *newer, build::kVersion));
    return {};
  }

  deps.running.ask_to_quit();

  auto own = deps.own_path();
  if (!own) return fail(own.error());
  fs::create_directories(install_dir(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(install_dir()), ec.message()));
  if (auto copied = copy_into_place(*own, target, deps); !copied) return copied;

  if (auto registered = register_program(target); !registered) return registered;
  (void)set_startup_entry(settings.autostart ? std::optional(target) : std::nullopt);
  log_info("installed {} at {}", build::kVersion, platform::path_to_utf8(target));

  const bool reinstall = (already_installed && settings.setup_done) || quiet;
  if (auto started = deps.start({platform::path_to_utf8(target), reinstall ? "--installed" : "--setup"}); !started)
    return started;

  tidy_download(*own);
  if (auto link = cmd.link()) deps.running.forward_link(*link);
  return {};
}

}  // namespace

SelfInstallDeps system_self_install_deps(RunningCopyCalls running) {
  return {.running = std::move(running),
          .own_path = platform::own_executable_path,
          .start = platform::start_detached,
          .sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }};
}

bool should_self_install(const CommandLine& cmd, const SelfInstallDeps& deps) {
  if (cmd.has("--run-here")) return false;
  auto own = deps.own_path();
  return own && !is_installed_program(*own);
}

int self_install(const CommandLine& cmd, const SelfInstallDeps& deps) {
  auto done = install(cmd, deps);
  if (done) return 0;
  log_error("install failed: {}", done.error());
  message_box(fmt::format("Larkspur could not be installed: {}", done.error()));
  return 1;
}

}  // namespace lk
