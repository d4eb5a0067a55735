// Starting a program without waiting for it, shared by the backend files that do so.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace lk::platform::posix {

// Starts argv[0] (looked up on PATH when it holds no slash) in a session of its own, its
// standard streams on /dev/null. The caller reaps the returned process or lets it linger.
Result<pid_t> spawn_quietly(const std::vector<std::string>& argv);

}  // namespace lk::platform::posix
