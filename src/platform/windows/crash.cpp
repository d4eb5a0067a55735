#include "platform/crash.h"

#include "platform/windows/win.h"  // first: dbghelp.h needs windows.h

#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/crash_text.h"

namespace lk::platform {
namespace {

namespace ct = crash_text;

using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Everything the handler reads, made ready before any fault: a faulted process may have a
// broken heap, and loading a DLL in it may never return.
wchar_t g_folder[4096];
wchar_t g_log_file[4096];
char g_version[64];
char g_log_tail[16384];
WriteDump g_write_dump = nullptr;
GetDescription g_thread_description = nullptr;
std::atomic<bool> g_handling{false};
constexpr std::size_t kLogLines = 40;
constexpr USHORT kMaxFrames = 62;

void write_all(HANDLE file, std::string_view s) {
  while (!s.empty()) {
    DWORD wrote = 0;
    if (!WriteFile(file, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr) || wrote == 0) return;
    s.remove_prefix(wrote);
  }
}

void append_utf8(ct::Line& out, const wchar_t* wide) {
  char narrow[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  if (n > 1) out.text(std::string_view(narrow, static_cast<std::size_t>(n - 1)));
}

// "Larkspur.exe+0x1a2b" for a code address, or the bare address outside every module.
void append_code_address(ct::Line& out, const void* address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      GetModuleFileNameW(module, path, MAX_PATH) != 0) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
      if (*p == L'\\' || *p == L'/') name = p + 1;
    append_utf8(out, name);
    out.text("+").hex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module));
  } else {
    out.hex(reinterpret_cast<std::uintptr_t>(address));
  }
}

// A path in the report folder: the folder, a backslash, the stem and an extension.
void report_path(wchar_t* out, std::size_t capacity, std::string_view stem, const wchar_t* extension) {
  std::size_t n = 0;
  for (const wchar_t* p = g_folder; *p != L'\0' && n + 1 < capacity; ++p) out[n++] = *p;
  if (n + 1 < capacity) out[n++] = L'\\';
  for (char c : stem)
    if (n + 1 < capacity) out[n++] = static_cast<wchar_t>(c);
  for (const wchar_t* p = extension; *p != L'\0' && n + 1 < capacity; ++p) out[n++] = *p;
  out[n] = L'\0';
}

std::int64_t unix_now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

void write_log_tail(HANDLE out) {
  write_all(out, "last lines of the activity log:\n");
  HANDLE log = CreateFileW(g_log_file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  DWORD got = 0;
  bool cut = false;
  if (GetFileSizeEx(log, &size)) {
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart > static_cast<LONGLONG>(sizeof g_log_tail)
                        ? size.QuadPart - static_cast<LONGLONG>(sizeof g_log_tail)
                        : 0;
    cut = from.QuadPart > 0;
    if (SetFilePointerEx(log, from, nullptr, FILE_BEGIN) && !ReadFile(log, g_log_tail, sizeof g_log_tail, &got, nullptr))
      got = 0;
  }
  CloseHandle(log);
  const std::string_view tail(g_log_tail, got);
  write_all(out, tail.substr(ct::last_lines_start(tail, kLogLines, cut)));
}

// Writes the minidump and the text report; `info` is null for an abort.
void write_report(EXCEPTION_POINTERS* info, std::string_view what) {
  const std::int64_t now = unix_now();
  char stem_buf[64];
  ct::Line stem(stem_buf, sizeof stem_buf);
  ct::report_stem(stem, now, GetCurrentProcessId());
  wchar_t path[4096 + 64];

  bool dumped = false;
  if (g_write_dump != nullptr) {
    report_path(path, sizeof path / sizeof *path, stem.view(), L".dmp");
    HANDLE dump = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dump != INVALID_HANDLE_VALUE) {
      MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), info, FALSE};
      dumped = g_write_dump(GetCurrentProcess(), GetCurrentProcessId(), dump,
                            static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo |
                                                       MiniDumpWithUnloadedModules),
                            info != nullptr ? &exception : nullptr, nullptr, nullptr) != FALSE;
      CloseHandle(dump);
      if (!dumped) DeleteFileW(path);
    }
  }

  report_path(path, sizeof path / sizeof *path, stem.view(), L".txt");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text_buf[8192];
  ct::Line text(text_buf, sizeof text_buf);
  ct::report_head(text, g_version, now);
  text.text("fault: ").text(what);
  if (info != nullptr && info->ExceptionRecord != nullptr) {
    text.text(" ").hex(info->ExceptionRecord->ExceptionCode).text(" at ");
    append_code_address(text, info->ExceptionRecord->ExceptionAddress);
  }
  text.text("\nthread: ").decimal(GetCurrentThreadId());
  PWSTR description = nullptr;
  if (g_thread_description != nullptr && SUCCEEDED(g_thread_description(GetCurrentThread(), &description)) &&
      description != nullptr) {
    text.text(" \"");
    append_utf8(text, description);
    text.text("\"");
    LocalFree(description);
  }
  text.text("\n");
  if (dumped) text.text("dump: ").text(stem.view()).text(".dmp\n");
  text.text("backtrace (the report's own frames first):\n");
  void* frames[kMaxFrames];
  const USHORT count = RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    text.text("  ");
    append_code_address(text, frames[i]);
    text.text("\n");
  }
  write_all(file, text.view());
  write_log_tail(file);
  FlushFileBuffers(file);
  CloseHandle(file);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode
                                                                          : EXCEPTION_NONCONTINUABLE_EXCEPTION;
  if (!g_handling.exchange(true)) write_report(info, "unhandled exception");
  // Ended here rather than handed on, so no system dialog appears and no report leaves the PC.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" void on_abort(int) {
  if (!g_handling.exchange(true)) write_report(nullptr, "abort");
  TerminateProcess(GetCurrentProcess(), 3);
}

bool copy_wide(wchar_t* dest, std::size_t capacity, const std::wstring& from) {
  if (from.size() >= capacity) return false;
  std::memcpy(dest, from.c_str(), (from.size() + 1) * sizeof(wchar_t));
  return true;
}

}  // namespace

Result<void> install_crash_reporting(const CrashReporting& setup) {
  if (!copy_wide(g_folder, sizeof g_folder / sizeof *g_folder, setup.folder.native()) ||
      !copy_wide(g_log_file, sizeof g_log_file / sizeof *g_log_file, setup.log_file.native()) ||
      setup.version.size() >= sizeof g_version)
    return fail("the crash report folder's path is too long");
  std::memcpy(g_version, setup.version.c_str(), setup.version.size() + 1);
  // A report without a minidump is still a report: dbghelp missing only loses the dump.
  if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    g_write_dump = reinterpret_cast<WriteDump>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  g_thread_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  SetUnhandledExceptionFilter(on_unhandled_exception);
  std::signal(SIGABRT, on_abort);
  return {};
}

void crash_on_purpose() {
  // The address is read at run time, so the compiler cannot turn the store into a trap.
  static volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) {
  }
}

}  // namespace lk::platform
