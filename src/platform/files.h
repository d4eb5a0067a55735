// Whole files: reading, atomic replacement, synced writes, appends, file times. What is the
// same on every system (file times, the temporary sibling) is in file_times.cpp and
// replace_file.cpp beside this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

enum class FileAccess { Normal, OwnerOnly };

// A file time as whole seconds since 1970 (earlier times floor to 0).
std::int64_t unix_seconds(fs::file_time_type t);

// The last-write time of a file in whole seconds since 1970; nothing when it cannot be read.
std::optional<std::int64_t> file_mtime_seconds(const fs::path& file);

// The sibling used while replacing `target`: its extension replaced by `tmp`.
fs::path temporary_sibling(const fs::path& target);

// Replaces `target` atomically: writes the temporary sibling, flushes it to disk, closes it
// and renames it over the target. On failure the target is untouched and the temporary file
// is removed. Creates no folders.
Result<void> replace_file(const fs::path& target, std::string_view bytes,
                          FileAccess access = FileAccess::Normal);
// The same through a temporary file of the caller's choosing (in the target's folder).
Result<void> replace_file_through(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                                  FileAccess access = FileAccess::Normal);

// Appends `bytes` with one write to the file (created when missing). Used by the activity log,
// so concurrent appends from several threads or processes never tear a line.
Result<void> append_to_file(const fs::path& file, std::string_view bytes);

// Creates or truncates `file` and writes `bytes` to it, flushed to disk before it returns.
// On failure the file may hold part of the bytes.
Result<void> write_file_synced(const fs::path& file, std::string_view bytes);

// Reads a whole file.
Result<std::string> read_file(const fs::path& file);

// Reads at most the first `max_bytes` bytes of a file.
Result<std::string> read_file_head(const fs::path& file, std::size_t max_bytes);

// Copies a file over another, replacing it.
Result<void> copy_file_over(const fs::path& from, const fs::path& to);

// Makes an existing folder open to its owner only (mode 0700 here; on Windows the per-user
// folders are the user's alone already, so nothing changes there). Returns whether others could
// read, write or enter it before.
Result<bool> make_folder_owner_only(const fs::path& folder);

}  // namespace lk::platform
