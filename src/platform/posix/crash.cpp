#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/crash_text.h"
#include "platform/posix/errors.h"

namespace lk::platform {
namespace {

namespace ct = crash_text;

// Everything the handler reads, filled in before any fault.
char g_folder[4096];
char g_log_file[4096];
char g_version[64];
char g_log_tail[16384];  // the handler's buffer for the end of the activity log
std::atomic<bool> g_handling{false};
constexpr std::size_t kLogLines = 40;
constexpr int kMaxFrames = 64;

// 64 KiB of stack for the handler, so a fault from running out of stack can still be reported
// (on the thread that installed the handlers).
alignas(16) char g_alt_stack[64 * 1024];

struct Fault {
  int signal;
  std::string_view name;
};
constexpr std::array kFaults{
    Fault{SIGSEGV, "SIGSEGV (invalid memory access)"}, Fault{SIGBUS, "SIGBUS (bus error)"},
    Fault{SIGILL, "SIGILL (illegal instruction)"},      Fault{SIGFPE, "SIGFPE (arithmetic fault)"},
    Fault{SIGABRT, "SIGABRT (aborted)"},
};

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_log_tail(int out) {
  write_all(out, "last lines of the activity log:\n");
  const int fd = ::open(g_log_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const off_t from = size > static_cast<off_t>(sizeof g_log_tail) ? size - static_cast<off_t>(sizeof g_log_tail) : 0;
  std::size_t got = 0;
  if (size > 0 && ::lseek(fd, from, SEEK_SET) == from) {
    while (got < sizeof g_log_tail) {
      const ssize_t n = ::read(fd, g_log_tail + got, sizeof g_log_tail - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  const std::string_view tail(g_log_tail, got);
  write_all(out, tail.substr(ct::last_lines_start(tail, kLogLines, from > 0)));
}

void write_report(int sig, const siginfo_t* info) {
  const std::int64_t now = std::time(nullptr);  // time() is async-signal-safe (a vDSO call)
  char path_buf[sizeof g_folder + 64];
  ct::Line path(path_buf, sizeof path_buf - 1);
  path.text(g_folder).text("/");
  ct::report_stem(path, now, static_cast<std::uint64_t>(::getpid()));
  path.text(".txt");
  path_buf[path.size()] = '\0';
  const int fd = ::open(path_buf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;

  char text_buf[1024];
  ct::Line head(text_buf, sizeof text_buf);
  ct::report_head(head, g_version, now);
  head.text("fault: ");
  for (const Fault& f : kFaults)
    if (f.signal == sig) head.text(f.name);
  if (sig != SIGABRT && info != nullptr)
    head.text(" at address ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  char thread_name[17] = {};
  ::prctl(PR_GET_NAME, thread_name, 0, 0, 0);
  head.text("\nthread: ").decimal(static_cast<std::uint64_t>(::syscall(SYS_gettid)));
  head.text(" \"").text(thread_name).text("\"\nbacktrace:\n");
  write_all(fd, head.view());

  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  write_log_tail(fd);
  ::fsync(fd);
  ::close(fd);
}

extern "C" void on_fault(int sig, siginfo_t* info, void*) {
  // A fault inside the handler itself, or on a second thread at once, writes no second report.
  if (!g_handling.exchange(true)) write_report(sig, info);
  // The handler was reset to the default on entry: raising again ends the process as the fault
  // would have (and leaves a core file where the system keeps them).
  ::raise(sig);
}

bool copy_into(char* dest, std::size_t capacity, std::string_view from) {
  if (from.size() >= capacity) return false;
  std::memcpy(dest, from.data(), from.size());
  dest[from.size()] = '\0';
  return true;
}

}  // namespace

Result<void> install_crash_reporting(const CrashReporting& setup) {
  if (!copy_into(g_folder, sizeof g_folder, setup.folder.native()) ||
      !copy_into(g_log_file, sizeof g_log_file, setup.log_file.native()) ||
      !copy_into(g_version, sizeof g_version, setup.version))
    return fail("the crash report folder's path is too long");
  // The first backtrace() loads libgcc; doing it now keeps that out of the handler.
  void* warm[1];
  (void)::backtrace(warm, 1);

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  (void)::sigaltstack(&alt, nullptr);
  struct sigaction action{};
  action.sa_sigaction = on_fault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (const Fault& f : kFaults)
    if (::sigaction(f.signal, &action, nullptr) != 0) return posix::fail_last();
  return {};
}

void crash_on_purpose() {
  // A real invalid access rather than raise(), so the report shows the fault as a player's would.
  // The address is read at run time, so the compiler cannot turn the store into a trap.
  static volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  ::abort();
}

}  // namespace lk::platform
