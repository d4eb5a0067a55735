// The open file inside FileLock, SharedReader and FileWriter: a descriptor here, a HANDLE on
// Windows, kept as an integer with -1 for none. It closes the file when it goes, and moves but
// never copies. Closing is each system's own: posix/file_handle.cpp, windows/file_handle.cpp.
#pragma once

#include <cstdint>
#include <utility>

namespace lk::platform {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::intptr_t handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  std::intptr_t get() const { return handle_; }
  explicit operator bool() const { return handle_ >= 0; }
  // Hands the handle over without closing it.
  std::intptr_t release() { return std::exchange(handle_, -1); }
  // Closes the handle, if any.
  void reset();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace lk::platform
