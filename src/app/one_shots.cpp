#include "app/one_shots.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "app/diagnostics.h"
#include "app/running_copy_calls.h"
#include "combatlog/parse_log_command.h"
#include "core/settings.h"
#include "game/client_list.h"
#include "install/self_test.h"
#include "install/uninstall.h"

namespace lk {
namespace {

using Args = const CommandLine&;
using File = const std::string&;
using Out = const Console&;

int print(const Console& console, const std::string& text) {
  console.out << text << std::flush;
  return 0;
}

constexpr std::array<OneShot, 9> kOneShots = {{
    {"--version", false, true, [](Args, File, Out console) { return print(console, version_text()); }},
    {"--help", false, true, [](Args, File, Out console) { return print(console, usage_text()); }},
    {"--self-test", false, true, [](Args, File, Out console) { return run_self_test(console.out); }},
    {"--parse-log", true, true,
     [](Args, File file, Out console) { return run_parse_log(file, console.out, console.err); }},
    {"--verify-manifest", true, true,
     [](Args, File file, Out console) { return verify_manifest_command(file, console); }},
    {"--parse-sv", true, true, [](Args, File file, Out console) { return print_saved_data_envelopes(file, console); }},
    {"--dump-sv", true, true, [](Args, File file, Out console) { return dump_saved_variables(file, console); }},
    {"--uninstall", false, false,
     [](Args cmd, File, Out) {
       uninstall(cmd.has("--quiet"), nullptr, running_copy_calls());
       return 0;
     }},
    {"--list-clients", false, true,
     [](Args, File, Out console) { return print(console, client_list_report(load_settings())); }},
}};

}  // namespace

std::span<const OneShot> one_shots() { return kOneShots; }

std::optional<ChosenOneShot> chosen_one_shot(const CommandLine& cmd) {
  for (const auto& shot : kOneShots) {
    if (shot.takes_file) {
      if (auto file = cmd.value_after(shot.option)) return ChosenOneShot{&shot, std::move(*file)};
    } else if (cmd.has(shot.option)) {
      return ChosenOneShot{&shot, {}};
    }
  }
  return std::nullopt;
}

bool wants_console(const CommandLine& cmd) {
  return std::ranges::any_of(kOneShots, [&](const OneShot& shot) { return shot.prints && cmd.has(shot.option); });
}

}  // namespace lk
