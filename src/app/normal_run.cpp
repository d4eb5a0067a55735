#include "app/normal_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/crash_reports.h"
#include "core/app_context.h"
#include "core/dialogs.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/log.h"
#include "core/running_copy.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "install/after_install.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "platform/crash.h"
#include "platform/life.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "ui/open.h"
#include "ui/server.h"
#include "ui/tray.h"

namespace lk {
namespace {

// How long a quit waits for the engine to finish its turn and save.
constexpr auto kQuitGrace = std::chrono::seconds(2);

// A copy that could not take the instance lock hands its link, or its wish to see the page,
// to the copy that holds it; one more try after 3 seconds, for a copy that is still starting.
bool hand_over_to_running_copy(const std::optional<std::string>& link, bool background) {
  Json args = Json::array();
  if (link) args.push_back(*link);
  const Json body = {{"args", args}, {"show", !link && !background}};
  if (forward_to_running("/api/forward", body)) return true;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return forward_to_running("/api/forward", body).has_value();
}

}  // namespace

int normal_run(const CommandLine& cmd) {
  const std::optional<std::string> link = cmd.link();
  const bool background = cmd.has("--background");
  if (close_home_dir_to_others())
    log_warn("other users of this PC could open {}; it is now open to you alone",
             platform::path_to_utf8(home_dir()));

  // The lock stays held for the life of the process. A lock file that cannot be opened at all
  // does not stop this copy.
  auto [outcome, taken] = platform::FileLock::try_take(home_file("instance.lock"));
  auto lock = std::make_shared<platform::FileLock>(std::move(taken));
  if (outcome == platform::FileLock::Outcome::HeldElsewhere) {
    if (hand_over_to_running_copy(link, background)) return 0;
    log_warn("another copy of Larkspur holds {} but does not answer; starting anyway",
             platform::path_to_utf8(home_file("instance.lock")));
  }

  std::optional<std::string> crash_report = start_crash_reporting();

  if (cmd.has("--setup")) after_install(true);
  else if (cmd.has("--installed") || cmd.has("--updated-from")) after_install(false);

  Settings settings = load_settings();
  if (settings.low_priority) platform::lower_process_priority();
  auto ctx = std::make_shared<AppContext>();
  ctx->settings.set(std::move(settings));
  ctx->status.with([&](Status& s) { s.crash_report = std::move(crash_report); });
  ctx->start_uninstall = [ctx] { start_uninstall(*ctx).detach(); };
  ctx->release_instance_lock = [lock] { lock->release(); };
  auto [sender, receiver] = make_command_channel();
  ctx->commands.set(sender);
  if (auto port = start_ui_server(ctx); !port) log_error("app window server failed: {}", port.error());
  // Used only by the tests of the crash reports.
  if (cmd.has("--crash-for-test")) {
    log_info("crashing on purpose, as asked");
    platform::crash_on_purpose();
  }

  try {
    // The engine ends the process once it has saved its state: after Quit, a stop request or a
    // self-update's hand-over.
    std::thread([ctx, commands = std::move(receiver)]() mutable {
      EngineDeps deps = system_engine_deps();
      deps.open_page = [ctx](std::string_view page) { open_page(*ctx, page); };
      deps.set_startup_entry = [](bool on) {
        std::error_code ec;
        const auto program = installed_exe();
        const bool installed = std::filesystem::is_regular_file(program, ec);
        if (auto r = set_startup_entry(on && installed ? std::optional(program) : std::nullopt); !r)
          log_warn("start-up entry: {}", r.error());
      };
      run_engine(*ctx, std::move(commands), std::move(deps));
      std::fflush(nullptr);
      std::_Exit(0);
    }).detach();
  } catch (const std::system_error&) {
    message_box("Larkspur could not start its worker.");
    return 1;
  }

  if (link) ctx->send(command::OpenLink{*link});
  else if (cmd.has("--setup") || !(background || cmd.has("--installed") || cmd.has("--updated-from")))
    open_page(*ctx, "");

  // A request to stop from the system (log-off, SIGTERM) counts as Quit.
  std::thread([ctx] {
    platform::name_this_thread("stop");
    platform::wait_for_termination_request();
    ctx->quit_requested = true;
    ctx->send(command::Quit{});
  }).detach();

  // The tray lives on the main thread until quit is requested. The engine then saves its state
  // and ends the process; one held up by a slow website or a long log read does not keep the
  // program running: after a short grace the process ends anyway. Everything it keeps on disk
  // is replaced atomically, and an unfinished turn is done again at the next start.
  run_tray(*ctx, {.open_page = [ctx](std::string_view page) { open_page(*ctx, page); },
                  .open_my_page = [ctx] { (void)open_target(*ctx, "me"); },
                  .start_uninstall = ctx->start_uninstall});
  ctx->send(command::Quit{});
  std::this_thread::sleep_for(kQuitGrace);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace lk
