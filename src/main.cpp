// The entry: reads the command line, runs a one-shot command or the normal run.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "combatlog/parse_log_command.h"
#include "addons/manifest.h"
#include "core/app_context.h"
#include "engine/engine.h"
#include "core/cli.h"
#include "core/envelope.h"
#include "core/home.h"
#include "core/log.h"
#include "core/json_io.h"
#include "core/settings.h"
#include "core/utc_time.h"
#include "game/addon_data.h"
#include "game/client_list.h"
#include "game/savedvars.h"
#include "install/self_install.h"
#include "install/self_test.h"
#include "install/uninstall.h"
#include "build_config.h"
#include "platform/platform.h"
#include "platform/primitives.h"
#include "site/crypto.h"

namespace lk {
namespace {

int print(const std::string& text) {
  std::cout << text << std::flush;
  return 0;
}

// MERGE: the local server's side provides these: ask_running_to_quit, and forward_to_running
// with "/api/forward" and {"args": [link]}. Until then nothing runs to be asked.
RunningCopyCalls running_copy_calls() {
  return {.ask_to_quit = [] {}, .forward_link = [](const std::string&) {}};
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
  platform::random_bytes(throwaway.bytes);
  const PrivateSealer sealer = private_sealer(throwaway);
  const ShareChoices choices{.gold = false, .bags = false, .bank = false, .is_private = true, .levelling = false};
  const auto items = build_items(*db, [&](std::string_view) { return choices; }, &sealer, 0);
  const EnvelopeClient client{addon_facts(*db), std::nullopt};
  const std::int64_t now = unix_now();
  std::string out;
  for (const auto& item : items) out += dump_pretty(make_envelope(item, client, now)) + "\n";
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

int normal_run(const CommandLine& cmd) {
  (void)cmd;
  std::error_code ec;
  std::filesystem::create_directories(home_dir(), ec);

  auto [outcome, lock] = platform::FileLock::try_take(home_file("instance.lock"));
  if (outcome == platform::FileLock::Outcome::HeldElsewhere)
    log_info("another copy of Larkspur holds {}", platform::path_to_utf8(home_file("instance.lock")));

  platform::hold_termination_requests();
  auto ctx = std::make_shared<AppContext>();
  ctx->settings.set(load_settings());
  auto [sender, receiver] = make_command_channel();
  ctx->commands.set(sender);

  // The engine ends the process once it has saved its state: after Quit, a stop request or a
  // self-update's hand-over.
  std::thread engine([ctx, commands = std::move(receiver)]() mutable {
    run_engine(*ctx, std::move(commands));
    std::fflush(nullptr);
    std::_Exit(0);
  });
  platform::wait_for_termination_request();
  ctx->quit_requested = true;
  ctx->send(command::Quit{});
  engine.join();
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& raw_args) {
  const CommandLine cmd(raw_args);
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

int main(int argc, char** argv) { return lk::run(lk::platform::command_line_arguments(argc, argv)); }
