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

// The system's secret store (Credential Manager, Secret Service).
// Whether the system has a secret store at all: always on Windows; on Linux when the session
// bus has a Secret Service (running or startable). Asks the bus, so callers decide once.
bool keychain_present();

// `Unavailable` means the store did not answer this call.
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

// Removes the entry: true when it is gone (or was never there), false when no store answered
// or the store could not remove it.
bool keychain_delete(std::string_view service, std::string_view name);

// ---- process life ------------------------------------------------------------------

// The first step of the process: from here on libraries load only from the system's own
// folder (SetDefaultDllDirectories on Windows; the loader's rules stand elsewhere).
void restrict_library_search();

// The program's arguments without the program path: split by Windows rules from the raw
// command line on Windows, taken as given elsewhere.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Connects the standard streams to the console of the program that started this one, so a
// command's output reaches that terminal; streams already redirected stay as they are. Only the
// windowed Windows program needs this; elsewhere the streams are always connected.
void attach_parent_console();

// Blocks the calling thread until the process is asked to stop (SIGINT, SIGTERM, or the
// session ending), then returns. Other threads may run meanwhile; the request reaches this one.
void wait_for_termination_request();

// Names the calling thread for debuggers and process lists (the first 15 bytes here).
void name_this_thread(const char* name);

// Lowers the whole process one step below normal scheduling priority (BELOW_NORMAL_PRIORITY_CLASS
// on Windows, nice +5 here). Call it before starting threads: they inherit it here.
void lower_process_priority();

// Puts the calling thread into background processing: the lowest CPU and disk priority the
// system gives without special rights.
void enter_background_mode();

// ---- dialogs -------------------------------------------------------------------------

// Info: a message box with the information icon. Question: yes and no in the message box's
// own style, Yes the default button. QuestionNoByDefault: for a yes that cannot be undone,
// with the question icon and No the default button, so a stray Enter declines.
enum class DialogKind { Info, Question, QuestionNoByDefault };

// Shows a message box (caption "Larkspur", on top) or a yes/no question and waits for the
// user. LK_DIALOG_COMMAND, when set, is run instead with the kind ("info", or "question" for
// both kinds of question) and the text as its two arguments; its exit status 0 means yes.
// Returns nothing when there is no way to show a dialog at all (the caller then logs the
// text; a question counts as no).
std::optional<bool> show_dialog(DialogKind kind, std::string_view text);

// ---- opening addresses and folders -----------------------------------------------------

// Opens a web address or a folder with the desktop's default program (ShellExecuteW "open",
// xdg-open here) and does not wait for it; whether that worked is not reported. LK_OPEN_COMMAND,
// when set, is run instead with the target as its one argument (tests, automation).
void open_with_shell(const std::string& target);

// ---- loopback ----------------------------------------------------------------------------

// Whether something accepts a TCP connection on 127.0.0.1 at `port` within `timeout`. The
// connection is closed again at once.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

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

// ---- the Windows side: registry and drives ------------------------------------------------

// True where Windows programs such as the game run on the system itself. Elsewhere they run
// under Wine, whose prefixes keep their registry and drives as plain files that the game side
// reads by itself; the functions below then answer nothing.
bool runs_windows_natively();

// A string value (REG_SZ) of a key under HKEY_LOCAL_MACHINE, opened for reading; nothing when
// the key or the value is missing or the value is not a string.
std::optional<std::string> hklm_string(std::string_view key, std::string_view name);

// The names of the direct subkeys of a key under HKEY_LOCAL_MACHINE, in the registry's order.
std::vector<std::string> hklm_subkeys(std::string_view key);

// The drive letters from C to Z, upper-case, whose root (such as C:\ for C) exists. A drive without media
// is left out without asking the user to insert one.
std::vector<char> drive_letters();

// ---- running processes ----------------------------------------------------------------

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;                       // the executable's file name as the process list gives it
  std::vector<std::string> command_line;  // the arguments where the list carries them (/proc); else empty
};

// Every process of the system at one moment; nothing when the list cannot be taken.
std::optional<std::vector<ProcessEntry>> list_processes();

// The full path of a running process's executable; nothing when the process cannot be opened
// or queried (it ended, or belongs to someone else).
std::optional<fs::path> process_executable(std::uint32_t pid);

// A running process's environment as "NAME=value" entries; nothing when it cannot be read.
// Only used for processes run by Wine, so the Windows backend may always answer nothing.
std::optional<std::vector<std::string>> process_environment(std::uint32_t pid);

}  // namespace lk::platform
