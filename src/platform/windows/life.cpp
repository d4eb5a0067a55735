#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <cstdio>
#include <thread>

#include "platform/life.h"

namespace lk::platform {
namespace {

HANDLE stop_event() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_event());
  return TRUE;
}

// A windowed program hears of log-off and shutdown through messages to a top-level window.
LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if ((message == WM_ENDSESSION && wparam) || message == WM_CLOSE) {
    SetEvent(stop_event());
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void watch_session_end() {
  if (win::create_hidden_window(L"LarkspurSession", session_window_proc) == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace

void restrict_library_search() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void attach_parent_console() {
  static const bool attached = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    SetConsoleOutputCP(CP_UTF8);
    FILE* ignored = nullptr;
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) freopen_s(&ignored, "CONOUT$", "w", stdout);
    if (GetStdHandle(STD_ERROR_HANDLE) == nullptr) freopen_s(&ignored, "CONOUT$", "w", stderr);
    return true;
  }();
  (void)attached;
}

std::vector<std::string> command_line_arguments(int, char**) {
  auto wide = win::split_command_line(GetCommandLineW());
  std::vector<std::string> args;
  for (std::size_t i = 1; i < wide.size(); ++i) args.push_back(win::narrow(wide[i]));
  return args;
}

void wait_for_termination_request() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::thread(watch_session_end).detach();
  WaitForSingleObject(stop_event(), INFINITE);
}

void name_this_thread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), win::widen(name).c_str());
}

void lower_process_priority() { SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS); }

// Background mode lowers the thread's CPU, disk and memory priority in one step.
void enter_background_mode() { SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN); }

}  // namespace lk::platform
