// The operating-system calls the rest of the program uses, and nothing else of the system.
// One backend per system (posix/, windows/), chosen by CMake; callers never #ifdef.
//
// Paths are std::filesystem::path; text crossing into JSON or logs goes through
// path_to_utf8 / path_from_utf8 so non-ASCII folder names survive on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

// ---- text and paths -------------------------------------------------------------------

std::string path_to_utf8(const fs::path& p);
fs::path path_from_utf8(std::string_view utf8);

// The value of an environment variable, or nothing when unset.
std::optional<std::string> env(const char* name);

// Per-user data folder (LocalAppData on Windows, $XDG_DATA_HOME or ~/.local/share here), or
// nothing when it cannot be determined.
std::optional<fs::path> local_app_data_dir();

// The final form of a path with links resolved; the path unchanged when that fails.
fs::path final_path_or_same(const fs::path& p);

// This program's own executable.
Result<fs::path> own_executable_path();

// ---- files ----------------------------------------------------------------------------

enum class FileAccess { Normal, OwnerOnly };

// The sibling used while replacing `target`: its extension replaced by `tmp`.
fs::path temporary_sibling(const fs::path& target);

// Replaces `target` atomically: writes the temporary sibling, flushes it to disk, closes it
// and renames it over the target. On failure the target is untouched and the temporary file
// is removed. Creates no folders.
Result<void> replace_file(const fs::path& target, std::string_view bytes,
                          FileAccess access = FileAccess::Normal);

// Appends `bytes` with one write to the file (created when missing). Used by the activity log,
// so concurrent appends from several threads or processes never tear a line.
Result<void> append_to_file(const fs::path& file, std::string_view bytes);

// Creates or truncates `file` and writes `bytes` to it, flushed to disk before it returns.
// On failure the file may hold part of the bytes.
Result<void> write_file_synced(const fs::path& file, std::string_view bytes);

// Reads a whole file.
Result<std::string> read_file(const fs::path& file);

// Copies a file over another, replacing it.
Result<void> copy_file_over(const fs::path& from, const fs::path& to);

// ---- single-instance lock -------------------------------------------------------------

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

// ---- system keychain ------------------------------------------------------------------

// The system's secret store (Credential Manager, Secret Service). `Unavailable` means no
// store answered at all, so callers may fall back to a file of their own.
struct KeychainRead {
  enum class Kind { Found, Missing, Unavailable } kind = Kind::Missing;
  std::string value;
};
KeychainRead keychain_read(std::string_view service, std::string_view name);

struct KeychainWrite {
  enum class Kind { Saved, Failed, Unavailable } kind = Kind::Failed;
  std::string error;
};
KeychainWrite keychain_write(std::string_view service, std::string_view name, std::string_view value);

// Removes the entry; returns false when no store answered.
bool keychain_delete(std::string_view service, std::string_view name);

// ---- process life ------------------------------------------------------------------

// The program's arguments without the program path: split by Windows rules from the raw
// command line on Windows, taken as given elsewhere.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Blocks the calling thread until the process is asked to stop (SIGINT, SIGTERM, or the
// session ending), then returns.
void wait_for_termination_request();

// ---- processes ------------------------------------------------------------------------

struct ProcessOutput {
  int exit_code = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs a program with an argument vector (argv[0] is the program path), never through a
// shell, with `extra_env` ("NAME=value") added to this process's environment, and captures
// both output streams. Kills the program when `timeout` passes.
Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& extra_env,
                                      std::chrono::milliseconds timeout);

}  // namespace lk::platform
