// "system DLLs only": the system DLLs that a planted copy could stand in for are delay-loaded,
// and once bound they must have come from the Windows folder, not from the program's own.
#include "platform/windows/delay_loaded.h"  // first: it brings windows.h

#include <fmt/format.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <optional>

#include "platform/libraries.h"

namespace lk::platform {

namespace fs = std::filesystem;

namespace {

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

std::optional<std::wstring> module_path(HMODULE module) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return std::nullopt;
  buffer.resize(n);
  return buffer;
}

}  // namespace

LibraryCheck check_system_libraries() {
  static constexpr const char* kDelayLoaded[] = {"crypt32.dll", "bcrypt.dll", "bcryptprimitives.dll", "comctl32.dll"};
  LibraryCheck check{"system DLLs only", false, ""};
  wchar_t windows_dir[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(windows_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    check.detail = "no Windows folder";
    return check;
  }
  std::wstring windows = lower(std::wstring(windows_dir, n));
  if (!windows.ends_with(L'\\')) windows.push_back(L'\\');
  std::wstring own_folder;
  if (auto own = module_path(nullptr)) own_folder = lower(fs::path(*own).parent_path().native()) + L"\\";

  wchar_t system_dir[MAX_PATH];
  const UINT system_length = GetSystemDirectoryW(system_dir, MAX_PATH);
  for (const char* name : kDelayLoaded) {
    // Binding a DLL the system lacks would end the process; such a DLL simply did not load.
    const std::wstring system_copy = std::wstring(system_dir, system_length) + L"\\" + win::widen(name);
    if (system_length == 0 || GetFileAttributesW(system_copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
      check.detail = fmt::format("{} did not load", name);
      return check;
    }
    const HRESULT bound = win::bind_delay_loaded(name);
    if (bound != S_OK) {
      check.detail = fmt::format("{} is not delay-loaded (0x{:08x})", name, static_cast<std::uint32_t>(bound));
      return check;
    }
    const HMODULE module = GetModuleHandleA(name);
    auto path = module != nullptr ? module_path(module) : std::nullopt;
    if (!path) {
      check.detail = fmt::format("{} did not load", name);
      return check;
    }
    const std::wstring where = lower(*path);
    if (!where.starts_with(windows) || (!own_folder.empty() && where.starts_with(own_folder))) {
      check.detail = fmt::format("{} came from {}", name, win::narrow(*path));
      return check;
    }
  }
  check.passed = true;
  check.detail = "crypt32.dll, bcrypt.dll, bcryptprimitives.dll, comctl32.dll";
  return check;
}

}  // namespace lk::platform
