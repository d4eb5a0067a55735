// The normal run of the installed copy: takes the single-instance lock (or hands its link, or
// its wish to see the page, to the copy that holds it), starts the local page server, the
// engine thread and the tray, and lives until told to quit.
#pragma once

#include "core/cli.h"

namespace lk {

// Returns 0 after handing over to a running copy and 1 when the engine thread cannot start;
// otherwise it ends the process itself once the engine has saved its state.
int normal_run(const CommandLine& cmd);

}  // namespace lk
