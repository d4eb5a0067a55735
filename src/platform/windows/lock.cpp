#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/lock.h"

namespace lk::platform {

// LockFileEx locks belong to the handle, so two FileLock objects in one process conflict just
// as two processes do. Delete sharing lets an uninstall remove the file, and with it the home
// folder, while the lock is held.
std::pair<FileLock::Outcome, FileLock> FileLock::try_take(const fs::path& file) {
  win::Handle h(CreateFileW(win::extended_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return {Outcome::CannotOpen, FileLock()};
  OVERLAPPED whole{};
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return {Outcome::HeldElsewhere, FileLock()};
  return {Outcome::Taken, FileLock(FileHandle(reinterpret_cast<std::intptr_t>(h.release())))};
}

}  // namespace lk::platform
