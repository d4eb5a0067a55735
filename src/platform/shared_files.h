// Files shared with other programs: the game's combat logs, which the game keeps writing,
// renaming or deleting while they are read, and the streamed writes of the log archive.
// Error texts are the system's message alone; callers add the file's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

// A file opened for reading with full sharing (read, write and delete), so the game can go
// on writing, renaming or deleting it.
class SharedReader {
 public:
  static Result<SharedReader> open(const fs::path& file);

  SharedReader() = default;
  SharedReader(SharedReader&& other) noexcept;
  SharedReader& operator=(SharedReader&& other) noexcept;
  SharedReader(const SharedReader&) = delete;
  SharedReader& operator=(const SharedReader&) = delete;
  ~SharedReader();

  // Reads up to out.size() bytes at `position`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t position, std::span<char> out);

 private:
  explicit SharedReader(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// True when another process holds the file open without sharing, so opening it for reading
// with no sharing fails with a sharing violation. Systems without such locks answer false.
bool held_without_sharing(const fs::path& file);

// A file created (or truncated) for writing in pieces, flushed to disk before it is closed.
class FileWriter {
 public:
  static Result<FileWriter> create(const fs::path& file);

  FileWriter() = default;
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes without flushing

  Result<void> write(std::span<const char> bytes);
  // Flushes to disk (FlushFileBuffers, fsync) and closes.
  Result<void> flush_and_close();

 private:
  explicit FileWriter(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Renames `from` to `to`, replacing an existing `to`.
Result<void> rename_replacing(const fs::path& from, const fs::path& to);

}  // namespace lk::platform
