#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/open.h"
#include "platform/paths.h"
#include "platform/posix/spawn.h"

namespace lk::platform {

void open_with_shell(const std::string& target) {
  std::vector<std::string> argv = {"xdg-open", target};
  if (auto command = env("LK_OPEN_COMMAND"); command && !command->empty()) argv[0] = *command;
  auto pid = posix::spawn_quietly(argv);
  if (!pid) return;
  // xdg-open may stay until the browser it started ends; a thread of its own waits for it so
  // that no finished child lingers in this long-running process.
  try {
    std::thread([child = *pid] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child lingers until this process ends.
  }
}

}  // namespace lk::platform
