// The entry: reads the command line, runs a one-shot command or the normal run.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <variant>

#include "combatlog/parse_log_command.h"
#include "updates/manifest.h"
#include "core/app_context.h"
#include "core/cli.h"
#include "core/dialogs.h"
#include "core/envelope.h"
#include "core/home.h"
#include "core/log.h"
#include "core/running_copy.h"
#include "core/json_io.h"
#include "core/settings.h"
#include "core/utc_time.h"
#include "game/addon_data.h"
#include "game/client_list.h"
#include "game/savedvars.h"
#include "install/after_install.h"
#include "install/registration.h"
#include "install/self_install.h"
#include "install/self_test.h"
#include "install/uninstall.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/life.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/primitives.h"
#include "site/crypto.h"
#include "ui/open.h"
#include "ui/server.h"
#include "ui/tray.h"

namespace lk {
namespace {

// How long a quit waits for the engine to finish its turn and save.
constexpr auto kQuitGrace = std::chrono::seconds(2);

int print(const std::string& text) {
  std::cout << text << std::flush;
  return 0;
}

// The running copy of this home folder, reached through its local page server.
RunningCopyCalls running_copy_calls() {
  return {.ask_to_quit = [] { ask_running_to_quit(); },
          .forward_link = [](const std::string& link) {
            (void)forward_to_running("/api/forward", Json{{"args", Json::array({link})}});
          }};
}

// Support diagnostic: everything the SavedVariables reader takes from a file, as JSON.
int dump_saved_variables(const std::string& file) {
  auto bytes = platform::read_file(platform::path_from_utf8(file));
  if (!bytes) {
    std::cerr << bytes.error() << "\n";  // names the file
    return 2;
  }
  auto tree = sv::parse_file(std::move(*bytes));
  if (!tree) {
    std::cerr << tree.error().text() << "\n";
    return 2;
  }
  return print(dump_pretty(sv::to_json(tree->root())) + "\n");
}

// Diagnostic: the envelopes an LK-Stats file would send, sealed with a throwaway key and with
// the choices of default settings, without reading the settings file.
int print_saved_data_envelopes(const std::string& file) {
  auto db = load_db(platform::path_from_utf8(file));
  if (!db) {
    std::cerr << db.error() << "\n";
    return 2;
  }
  PrivateKey throwaway;
  if (auto drawn = platform::random_bytes(throwaway.bytes); !drawn) {
    std::cerr << drawn.error() << "\n";
    return 2;
  }
  const PrivateSealer sealer = private_sealer(throwaway);
  const ShareChoices choices{.gold = false, .bags = false, .bank = false, .is_private = true, .levelling = false};
  const auto items = build_items(*db, [&](std::string_view) { return choices; }, &sealer, 0);
  if (!items) {
    std::cerr << items.error() << "\n";
    return 2;
  }
  const EnvelopeClient client{addon_facts(*db), std::nullopt};
  const std::int64_t now = unix_now();
  std::string out;
  for (const auto& item : *items) out += dump_pretty(make_envelope(item, client, now)) + "\n";
  return print(out);
}

// Diagnostic: whether the program would accept a signed manifest file (its signature and shape).
int verify_manifest_command(const std::string& file) {
  auto report = verify_manifest_file(platform::path_from_utf8(file));
  std::cout << report.line << std::flush;
  return report.exit_code;
}

// One-shot commands, tried in this order; the first present one runs and ends the process.
// Those with `takes_file` count only when another argument follows them.
struct OneShot {
  std::string_view option;
  bool takes_file;
  std::function<int(const CommandLine&, const std::string& file)> run;
};

const std::vector<OneShot>& one_shots() {
  static const std::vector<OneShot> table = {
      {"--version", false, [](auto&, auto&) { return print(version_text()); }},
      {"--help", false, [](auto&, auto&) { return print(usage_text()); }},
      {"--self-test", false, [](auto&, auto&) { return run_self_test(std::cout); }},
      {"--parse-log", true, [](auto&, auto& file) { return run_parse_log(file, std::cout, std::cerr); }},
      {"--verify-manifest", true, [](auto&, const std::string& file) { return verify_manifest_command(file); }},
      {"--parse-sv", true, [](auto&, const std::string& file) { return print_saved_data_envelopes(file); }},
      {"--dump-sv", true, [](auto&, const std::string& file) { return dump_saved_variables(file); }},
      {"--uninstall", false,
       [](const CommandLine& cmd, auto&) {
         uninstall(cmd.has("--quiet"), nullptr, running_copy_calls());
         return 0;
       }},
      {"--list-clients", false, [](auto&, auto&) { return print(client_list_report(load_settings())); }},
  };
  return table;
}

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

int normal_run(const CommandLine& cmd) {
  const std::optional<std::string> link = cmd.link();
  const bool background = cmd.has("--background");
  std::error_code ec;
  std::filesystem::create_directories(home_dir(), ec);

  // The lock stays held for the life of the process. A lock file that cannot be opened at all
  // does not stop this copy.
  auto [outcome, taken] = platform::FileLock::try_take(home_file("instance.lock"));
  auto lock = std::make_shared<platform::FileLock>(std::move(taken));
  if (outcome == platform::FileLock::Outcome::HeldElsewhere) {
    if (hand_over_to_running_copy(link, background)) return 0;
    log_warn("another copy of Larkspur holds {} but does not answer; starting anyway",
             platform::path_to_utf8(home_file("instance.lock")));
  }

  if (cmd.has("--setup")) after_install(true);
  else if (cmd.has("--installed") || cmd.has("--updated-from")) after_install(false);

  Settings settings = load_settings();
  if (settings.low_priority) platform::lower_process_priority();
  auto ctx = std::make_shared<AppContext>();
  ctx->settings.set(std::move(settings));
  ctx->start_uninstall = [ctx] { start_uninstall(*ctx).detach(); };
  ctx->release_instance_lock = [lock] { lock->release(); };
  auto [sender, receiver] = make_command_channel();
  ctx->commands.set(sender);
  if (auto port = start_ui_server(ctx); !port) log_error("app window server failed: {}", port.error());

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

}  // namespace

int run(const std::vector<std::string>& raw_args) {
  const CommandLine cmd(raw_args);
  for (const char* prints : {"--version", "--help", "--self-test", "--parse-log", "--verify-manifest", "--parse-sv",
                             "--dump-sv", "--list-clients"}) {
    if (cmd.has(prints)) {
      platform::attach_parent_console();
      break;
    }
  }
  for (const auto& shot : one_shots()) {
    if (shot.takes_file) {
      if (auto file = cmd.value_after(shot.option)) return shot.run(cmd, *file);
    } else if (cmd.has(shot.option)) {
      return shot.run(cmd, {});
    }
  }
  // Self-install path: a copy that is not the installed program installs itself, starts the
  // installed one and ends.
  if (auto deps = system_self_install_deps(running_copy_calls()); should_self_install(cmd, deps))
    return self_install(cmd, deps);
  return normal_run(cmd);
}

}  // namespace lk

int main(int argc, char** argv) {
  lk::platform::restrict_library_search();
  return lk::run(lk::platform::command_line_arguments(argc, argv));
}
