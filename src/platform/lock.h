// The single-instance lock: an exclusive lock on a file (fcntl here, LockFileEx on Windows).
#pragma once

#include <filesystem>
#include <utility>

#include "platform/file_handle.h"

namespace lk::platform {

namespace fs = std::filesystem;

// An exclusive lock on a file, held until the object is destroyed; it moves, never copies.
// Locks are per open file, so two FileLock objects in one process conflict exactly like two
// processes do.
class FileLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, CannotOpen };

  static std::pair<Outcome, FileLock> try_take(const fs::path& file);

  FileLock() = default;

  bool held() const { return static_cast<bool>(handle_); }
  // Closing the handle drops the lock.
  void release() { handle_.reset(); }

 private:
  explicit FileLock(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

}  // namespace lk::platform
