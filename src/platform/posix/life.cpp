#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/life.h"

namespace lk::platform {
namespace {

sem_t g_stop_requested;

extern "C" void on_stop_signal(int) { sem_post(&g_stop_requested); }

}  // namespace

void restrict_library_search() {}

void attach_parent_console() {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// A handler rather than a blocked signal mask: the program's other threads are already running
// when this is called, a signal may land on any of them, and the programs it starts should keep
// ordinary signal handling (handlers, unlike masks, are reset when a child starts a program).
void wait_for_termination_request() {
  static const bool installed = [] {
    sem_init(&g_stop_requested, 0, 0);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    return true;
  }();
  (void)installed;
  while (sem_wait(&g_stop_requested) != 0 && errno == EINTR) {
  }
}

void name_this_thread(const char* name) {
  std::string cut(name);
  cut.resize(std::min<std::size_t>(cut.size(), 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void lower_process_priority() {
  // Linux keeps a nice value per thread; PRIO_PROCESS with 0 means the calling one.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, 0, std::min(current + 5, 19));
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
