// What the Windows backend's files share: UTF-8 <-> UTF-16, system error texts, owned
// handles, and the command-line quoting that CreateProcessW's receiver undoes.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lk::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code, without its trailing line break and full stop;
// `from` also looks in that module's message table (WinHTTP keeps its own).
std::string error_text(DWORD code, HMODULE from = nullptr);
inline std::unexpected<std::string> fail_with(DWORD code) { return fail(error_text(code)); }
inline std::unexpected<std::string> fail_last() { return fail_with(GetLastError()); }

// The extended form of a path ("\\?\C:\..." or "\\?\UNC\server\share\..."): absolute, with
// "." and ".." resolved and backslashes only, so the system takes it at any length. Every call
// of the backend that names a file or folder passes this form.
std::wstring extended_path(const std::filesystem::path& p);

// The C runtime's errno value nearest to a system error code.
int errno_for(DWORD code);

// A kernel handle closed when the object goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Starts the network library once for the process; false when it cannot start.
bool winsock_ready();

// A hidden top-level window of its own class on the calling thread, whose messages go to
// `handler`; nothing when it cannot be made (no desktop).
HWND create_hidden_window(const wchar_t* class_name, WNDPROC handler);

// Starts a program with a complete command line and the given creation flags, handing down no
// handles, and does not wait for it.
Result<void> start_process(const std::wstring& program, std::wstring line, DWORD flags);

// One argument quoted so that the receiver's command-line splitting gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg);
// argv joined into one command line for CreateProcessW.
std::wstring command_line(const std::vector<std::string>& argv);

// A command line split by the rules of the C runtime's argument parser (quotes, backslashes
// before a quote, doubled quotes inside quotes), the program name included as the first item.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// The environment block of this process with "NAME=value" entries added or replacing
// same-named ones (names compared without regard to case), sorted as Windows expects.
std::wstring environment_block(const std::vector<std::string>& extra);

}  // namespace lk::platform::win
