#include "platform/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errors.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace lk::platform {

std::string_view release_package_name() { return "linux-x86_64"; }

std::string_view program_file_name() { return "larkspur"; }

Result<void> write_program_file(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return posix::fail_last();
  // An existing file keeps its old mode through O_TRUNC.
  if (::fchmod(fd, 0755) != 0) {
    int err = errno;
    ::close(fd);
    return posix::fail_with(err);
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return posix::fail_with(err);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return posix::fail_last();
  return {};
}

Result<void> start_detached(const std::vector<std::string>& argv) {
  auto pid = posix::spawn_quietly(argv);
  if (!pid) return fail(pid.error());
  // The child is not waited for; SIGCHLD stays at its default, so it lingers as a zombie only
  // until this process, which is about to end, is gone.
  return {};
}

namespace posix {

Result<pid_t> spawn_quietly(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return posix::fail_with(rc);
  return pid;
}

}  // namespace posix

void reset_inherited_permissions(const fs::path&) {}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace lk::platform
