#include "platform/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/errors.h"

namespace lk::platform {
// POSIX files are always shared: opening never keeps the game from writing or deleting.
Result<SharedReader> SharedReader::open(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::fail_last();
  return SharedReader(FileHandle(fd));
}

Result<std::size_t> SharedReader::read_at(std::uint64_t position, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_.get()), out.data() + got, out.size() - got,
                              static_cast<off_t>(position + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::fail_last();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool held_without_sharing(const fs::path&) { return false; }

Result<FileWriter> FileWriter::create(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return posix::fail_last();
  return FileWriter(FileHandle(fd));
}

Result<void> FileWriter::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_.get()), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::fail_last();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FileWriter::flush_and_close() {
  const int fd = static_cast<int>(handle_.release());
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return posix::fail_with(err);
  }
  if (::close(fd) != 0) return posix::fail_last();
  return {};
}

Result<void> rename_replacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posix::fail_last();
  return {};
}

}  // namespace lk::platform
