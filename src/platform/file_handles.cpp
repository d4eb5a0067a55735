// What the handle-owning classes do the same on every system: moving and closing.
#include <utility>

#include "platform/file_handle.h"
#include "platform/lock.h"
#include "platform/shared_files.h"

namespace lk::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
FileLock::~FileLock() { release(); }
// Closing the handle drops the lock.
void FileLock::release() { close_file_handle(handle_); }

SharedReader::SharedReader(SharedReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
SharedReader& SharedReader::operator=(SharedReader&& other) noexcept {
  if (this != &other) {
    close_file_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
SharedReader::~SharedReader() { close_file_handle(handle_); }

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    close_file_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
FileWriter::~FileWriter() { close_file_handle(handle_); }

}  // namespace lk::platform
