// Running another program to its end and capturing what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lk::platform {

struct ProcessOutput {
  int exit_code = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs a program with an argument vector (argv[0] is the program path), never through a
// shell, with `extra_env` ("NAME=value") added to this process's environment, and captures
// both output streams. Kills the program when `timeout` passes.
Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& extra_env,
                                      std::chrono::milliseconds timeout);

}  // namespace lk::platform
