// The first run of a downloaded copy: it copies itself into the install folder, registers the
// installed program, starts it and ends. A copy of Larkspur that already runs is asked to quit
// first, so its file can be replaced.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/cli.h"
#include "install/running_copy_calls.h"
#include "platform/result.h"

namespace lk {

struct SelfInstallDeps {
  RunningCopyCalls running;
  std::function<Result<std::filesystem::path>()> own_path;
  // Starts a program (argv[0] is its path) without waiting for it.
  std::function<Result<void>(const std::vector<std::string>& argv)> start;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The system's own path look-up, program start and sleep, with the given running-copy calls.
SelfInstallDeps system_self_install_deps(RunningCopyCalls running);

// Whether this copy should install itself: it is not the installed program, nor run with
// --run-here. A copy that cannot find its own path runs where it is.
bool should_self_install(const CommandLine& cmd, const SelfInstallDeps& deps);

inline constexpr int kCopyAttempts = 30;
inline constexpr std::chrono::milliseconds kCopyRetryWait{500};

// Installs and starts the installed copy with --setup, or with --installed on a reinstall
// after setup or with --quiet. Returns the exit code: 0, or 1 after a failure, which is logged
// ("install failed: {}") and shown ("Larkspur could not be installed: {}"). When the installed
// program is newer than this copy, it is kept and started instead, and the user is told.
int self_install(const CommandLine& cmd, const SelfInstallDeps& deps);

}  // namespace lk
