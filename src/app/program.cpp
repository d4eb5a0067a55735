#include "app/program.h"

#include <iostream>

#include "app/normal_run.h"
#include "app/running_copy_calls.h"
#include "core/cli.h"
#include "install/self_install.h"
#include "platform/life.h"

namespace lk {

int run_command_line(const std::vector<std::string>& args, const Console& console) {
  const CommandLine cmd(args);
  if (wants_console(cmd)) platform::attach_parent_console();
  if (const auto chosen = chosen_one_shot(cmd)) return chosen->shot->run(cmd, chosen->file, console);
  // Self-install path: a copy that is not the installed program installs itself, starts the
  // installed one and ends.
  if (auto deps = system_self_install_deps(running_copy_calls()); should_self_install(cmd, deps))
    return self_install(cmd, deps);
  return normal_run(cmd);
}

int run_program(int argc, char** argv) {
  platform::restrict_library_search();
  return run_command_line(platform::command_line_arguments(argc, argv), {.out = std::cout, .err = std::cerr});
}

}  // namespace lk
