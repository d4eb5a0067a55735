#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/windows_side.h"

namespace lk::platform {
namespace {

// The key under HKEY_LOCAL_MACHINE for reading only; 32-bit games register under the 64-bit
// view's WOW6432Node themselves, so the default view is the right one.
class RegistryKey {
 public:
  explicit RegistryKey(std::string_view path) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(path).c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool runs_windows_natively() { return true; }

std::optional<std::string> hklm_string(std::string_view key, std::string_view name) {
  RegistryKey k(key);
  if (k.get() == nullptr) return std::nullopt;
  const std::wstring value_name = win::widen(name);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();  // stored with or without its terminator
  return win::narrow(value);
}

std::vector<std::string> hklm_subkeys(std::string_view key) {
  RegistryKey k(key);
  std::vector<std::string> out;
  if (k.get() == nullptr) return out;
  wchar_t name[256];  // registry key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    const LONG rc = RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) out.push_back(win::narrow({name, length}));
  }
  return out;
}

std::vector<char> drive_letters() {
  // No "insert a disk" box for empty card readers or optical drives while we look.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<char> out;
  const DWORD mask = GetLogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(mask & (1u << (letter - 'A')))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES) out.push_back(letter);
  }
  SetErrorMode(previous);
  return out;
}

}  // namespace lk::platform
