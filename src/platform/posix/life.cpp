#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace lk::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void hold_termination_requests() {
  // Blocked in this thread; threads started later inherit the mask, so the signal waits for
  // sigwait and is never delivered to them.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_termination_request() {
  hold_termination_requests();
  const sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
}

void name_this_thread(std::string_view name) {
  // Linux keeps at most 15 characters.
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

void enter_background_mode() {
  // On Linux a nice value set with a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, tid, 19);
  // Idle I/O class (3) for this thread: disk work waits while anything else needs the disk.
  constexpr int kIoprioClassShift = 13, kIoprioClassIdle = 3, kIoprioWhoProcess = 1;
  syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace lk::platform
