#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "platform/posix/errors.h"

namespace lk::platform {
namespace {

std::string fmt_error(const fs::path& p, int err) { return p.string() + ": " + posix::error_text(err); }

// Writes everything, retrying short writes and EINTR.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> replace_file_through(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                                  FileAccess access) {
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(fmt_error(tmp, errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(fmt_error(tmp, err));
  };
  // An existing tmp file keeps its old mode through O_TRUNC; make owner-only stick.
  if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) return abandon(errno);
  if (!write_all(fd, bytes)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt_error(tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt_error(target, err));
  }
  // Make the rename itself durable.
  if (int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> write_file_synced(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt_error(file, errno));
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fmt_error(file, err));
  }
  if (::close(fd) != 0) return fail(fmt_error(file, errno));
  return {};
}

Result<void> append_to_file(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt_error(file, errno));
  bool ok = write_all(fd, bytes);
  int err = errno;
  ::close(fd);
  if (!ok) return fail(fmt_error(file, err));
  return {};
}

Result<std::string> read_file(const fs::path& file) { return read_file_head(file, SIZE_MAX); }

Result<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt_error(file, errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  char buf[65536];
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(fmt_error(file, err));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posix::fail_last();
  return {};
}

Result<void> copy_file_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<bool> make_folder_owner_only(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(fmt_error(folder, errno));
  const bool was_open = (st.st_mode & 077) != 0;
  if (was_open && ::chmod(folder.c_str(), (st.st_mode & 07700) | S_IRWXU) != 0) return fail(fmt_error(folder, errno));
  return was_open;
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    if (errno == ENOENT) return std::vector<FolderEntry>{};
    return fail(fmt_error(folder, errno));
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return fail(fmt_error(folder, errno));
      return entries;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Links count as what they point at, as the program's other folder walks take them.
    struct stat st{};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) != 0) {
      if (errno == ENOENT) continue;  // gone while listing, or a dangling link
      return fail(fmt_error(folder / d->d_name, errno));
    }
    const bool regular = S_ISREG(st.st_mode);
    entries.push_back({std::string(name), S_ISDIR(st.st_mode), regular,
                       regular ? static_cast<std::uint64_t>(st.st_size) : 0});
  }
}

}  // namespace lk::platform
