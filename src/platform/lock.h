// The single-instance lock: an exclusive lock on a file (fcntl here, LockFileEx on Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

namespace lk::platform {

namespace fs = std::filesystem;

// An exclusive lock on a file, held until the object is destroyed. Locks are per open file,
// so two FileLock objects in one process conflict exactly like two processes do.
class FileLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, CannotOpen };

  static std::pair<Outcome, FileLock> try_take(const fs::path& file);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return handle_ >= 0; }
  void release();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace lk::platform
