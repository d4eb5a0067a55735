// The program's command line, run in-process: a one-shot command, the first run of a
// downloaded copy (self-install) or the normal run. `main` is one call to `run_program`.
#pragma once

#include <string>
#include <vector>

#include "app/one_shots.h"

namespace lk {

// Runs the command line `args` (without the program path) and returns the exit code. A
// one-shot command writes to `console`; the self-install path and the normal run start other
// copies and threads, and the normal run ends the process itself.
int run_command_line(const std::vector<std::string>& args, const Console& console);

// The whole program: lets libraries load only from the system folder, reads the command line
// (on Windows the system's, as UTF-8) and runs it on the standard streams.
int run_program(int argc, char** argv);

}  // namespace lk
