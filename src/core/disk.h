// The program's writes to its own files, behind one small interface: the system's disk in the
// program, a disk that fails on cue in tests (tests/support/failing_disk.h), so that what a full
// or failing disk does to state, settings, the queue and the log is tested without filling one.
// Reading goes straight to the platform functions; only writing can run out of space.
//
// The disk a piece of the program writes through comes from its caller: the AppContext's for
// the engine and the settings, set_log_disk for the activity log.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

namespace lk {

class Disk {
 public:
  virtual ~Disk() = default;

  // Replaces `target` atomically through `tmp` (a file in the target's folder): writes it,
  // flushes it and renames it over the target. On failure the target keeps its old bytes and
  // `tmp` is gone. Creates no folders.
  virtual Result<void> replace_through(const std::filesystem::path& tmp, const std::filesystem::path& target,
                                       std::string_view bytes, platform::FileAccess access) = 0;

  // Creates or truncates `file` and writes `bytes`, flushed before it returns. On failure the
  // file may hold the part of the bytes that fitted.
  virtual Result<void> write_synced(const std::filesystem::path& file, std::string_view bytes) = 0;

  // Appends `bytes` with one write (the file is created when missing), so concurrent appends
  // never tear a line. On failure the part that fitted may have landed.
  virtual Result<void> append(const std::filesystem::path& file, std::string_view bytes) = 0;

  // replace_through the target's temporary sibling (its extension replaced by "tmp").
  Result<void> replace(const std::filesystem::path& target, std::string_view bytes,
                       platform::FileAccess access = platform::FileAccess::Normal) {
    return replace_through(platform::temporary_sibling(target), target, bytes, access);
  }
};

// The system's disk: the platform's file functions. Shared by every thread; keeps no state.
Disk& system_disk();

}  // namespace lk
