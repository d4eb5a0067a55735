// Files shared with other programs: the game's combat logs, which the game keeps writing,
// renaming or deleting while they are read, and the streamed writes of the log archive.
// Error texts are the system's message alone; callers add the file's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/file_handle.h"
#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

// A file opened for reading with full sharing (read, write and delete), so the game can go
// on writing, renaming or deleting it. It moves, never copies.
class SharedReader {
 public:
  static Result<SharedReader> open(const fs::path& file);

  SharedReader() = default;

  // Reads up to out.size() bytes at `position`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t position, std::span<char> out);

 private:
  explicit SharedReader(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// True when another process holds the file open without sharing, so opening it for reading
// with no sharing fails with a sharing violation. Systems without such locks answer false.
bool held_without_sharing(const fs::path& file);

// A file created (or truncated) for writing in pieces, flushed to disk before it is closed. It
// moves, never copies.
class FileWriter {
 public:
  static Result<FileWriter> create(const fs::path& file);

  FileWriter() = default;

  Result<void> write(std::span<const char> bytes);
  // Flushes to disk (FlushFileBuffers, fsync) and closes. Going away without it closes unflushed.
  Result<void> flush_and_close();

 private:
  explicit FileWriter(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// Renames `from` to `to`, replacing an existing `to`.
Result<void> rename_replacing(const fs::path& from, const fs::path& to);

}  // namespace lk::platform
