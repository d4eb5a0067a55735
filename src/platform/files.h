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
#include <vector>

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

struct FolderEntry {
  std::string name;  // UTF-8
  bool is_folder = false;
  bool is_file = false;
  std::uint64_t size = 0;  // of a file
};

// The entries of a folder, "." and ".." left out, in the system's order; paths of any length.
// A folder that does not exist has no entries; any other failure (no access, not a folder, a
// read that breaks off) is an error, so a listing that failed is never taken for an empty one.
Result<std::vector<FolderEntry>> list_folder(const fs::path& folder);

// Renames a file or folder, replacing a file of the new name. A failure is the system's own
// text, without the paths (on Windows its message for the error code, such as a sharing
// violation, where the C++ library would say only "Input/output error").
Result<void> rename_path(const fs::path& from, const fs::path& to);

// Copies a file over another, replacing it.
Result<void> copy_file_over(const fs::path& from, const fs::path& to);

// Makes an existing folder open to its owner only (mode 0700 here; on Windows the per-user
// folders are the user's alone already, so nothing changes there). Returns whether others could
// read, write or enter it before.
Result<bool> make_folder_owner_only(const fs::path& folder);

}  // namespace lk::platform
