#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <shlobj.h>

#include "platform/paths.h"

namespace lk::platform {

std::string path_to_utf8(const fs::path& p) { return win::narrow(p.native()); }

fs::path path_from_utf8(std::string_view utf8) { return fs::path(win::widen(utf8)); }

std::optional<std::string> env(const char* name) {
  const std::wstring wide_name = win::widen(name);
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  value.resize(got);
  return win::narrow(value);
}

std::optional<fs::path> local_app_data_dir() {
  wchar_t* folder = nullptr;
  std::optional<fs::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) out = fs::path(folder);
  CoTaskMemFree(folder);
  return out;
}

fs::path final_path_or_same(const fs::path& p) {
  win::Handle h(CreateFileW(win::extended_path(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return p;
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return p;
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  // "\\?\C:\..." back to "C:\...", and "\\?\UNC\server\share" to "\\server\share".
  if (out.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + out.substr(8));
  if (out.starts_with(L"\\\\?\\")) return fs::path(out.substr(4));
  return fs::path(out);
}

Result<fs::path> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return win::fail_last();
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace lk::platform
