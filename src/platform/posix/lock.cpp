#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lock.h"

namespace lk::platform {

// Open-file-description locks: unlike classic POSIX record locks they belong to the open
// file rather than the process, so closing some other descriptor of the same file never
// drops the lock, and two locks taken in one process conflict.
std::pair<FileLock::Outcome, FileLock> FileLock::try_take(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {Outcome::CannotOpen, FileLock()};
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however long
  int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &fl);  // kernels without OFD locks
  if (rc != 0) {
    ::close(fd);
    return {Outcome::HeldElsewhere, FileLock()};
  }
  return {Outcome::Taken, FileLock(FileHandle(fd))};
}

}  // namespace lk::platform
