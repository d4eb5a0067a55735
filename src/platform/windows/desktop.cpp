// Registration under HKEY_CURRENT_USER, the Start-menu shortcut and the known folders.
#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/desktop.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>


#include "platform/paths.h"

namespace lk::platform {
namespace {

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Larkspur";
const wchar_t* const kLinkKey = L"Software\\Classes\\larkspur";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class UserKey {
 public:
  // Creates the key when it is missing.
  static Result<UserKey> create(const std::wstring& path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return win::fail_with(static_cast<DWORD>(rc));
    return UserKey(key);
  }
  UserKey(UserKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  ~UserKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  bool set_text(const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool set_number(const wchar_t* name, DWORD value) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
  }

 private:
  explicit UserKey(HKEY key) : key_(key) {}
  HKEY key_ = nullptr;
};

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* folder = nullptr;
  std::optional<fs::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder))) out = fs::path(folder);
  CoTaskMemFree(folder);
  return out;
}

std::optional<fs::path> shortcut_file() {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" / L"Larkspur.lnk";
}

// A shell link to the program through IShellLinkW, saved with IPersistFile.
void write_shortcut(const fs::path& program) {
  auto file = shortcut_file();
  if (!file || !fs::is_directory(file->parent_path())) return;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(program.c_str());
    link->SetWorkingDirectory(program.parent_path().c_str());
    link->SetIconLocation(program.c_str(), 0);
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      persist->Save(file->c_str(), TRUE);
      persist->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
}

DWORD size_in_kib(const fs::path& program) {
  std::error_code ec;
  const auto bytes = fs::file_size(program, ec);
  return ec ? 0 : static_cast<DWORD>(bytes / 1024);
}

// Starts cmd.exe hidden with a fixed command line; the path is the only part that varies and
// is quoted.
void run_hidden_shell(const std::wstring& command, const fs::path& path) {
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::wstring cmd = std::wstring(system_dir, n) + L"\\cmd.exe";
  (void)win::start_process(cmd, L"\"" + cmd + L"\" /C " + command + L" \"" + path.native() + L"\"", CREATE_NO_WINDOW);
}

}  // namespace

Result<void> write_program_registration(const ProgramRegistration& r) {
  const std::wstring program = r.program.native();
  const std::wstring quoted = L"\"" + program + L"\"";
  {
    auto key = UserKey::create(kUninstallKey);
    if (!key) return std::unexpected(key.error());
    const DWORD size = size_in_kib(r.program);
    key->set_text(L"DisplayName", L"Larkspur");
    key->set_text(L"DisplayVersion", win::widen(r.version));
    key->set_text(L"Publisher", L"Larkspur");
    key->set_text(L"DisplayIcon", program);
    key->set_text(L"InstallLocation", r.install_dir.native());
    key->set_text(L"UninstallString", quoted + L" --uninstall");
    key->set_text(L"QuietUninstallString", quoted + L" --uninstall --quiet");
    key->set_text(L"URLInfoAbout", L"https://" + win::widen(r.site));
    key->set_number(L"NoModify", 1);
    key->set_number(L"NoRepair", 1);
    key->set_number(L"EstimatedSize", size);
  }
  {
    auto key = UserKey::create(kLinkKey);
    if (!key) return std::unexpected(key.error());
    key->set_text(nullptr, L"URL:Larkspur");
    key->set_text(L"URL Protocol", L"");
    if (auto icon = UserKey::create(std::wstring(kLinkKey) + L"\\DefaultIcon")) icon->set_text(nullptr, quoted + L",0");
    if (auto open = UserKey::create(std::wstring(kLinkKey) + L"\\shell\\open\\command"))
      open->set_text(nullptr, quoted + L" \"%1\"");
  }
  write_shortcut(final_path_or_same(r.program));
  return {};
}

void remove_program_registration() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kLinkKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kLinkKey);
  (void)remove_startup_entry();
  if (auto file = shortcut_file()) DeleteFileW(file->c_str());
}

Result<void> write_startup_entry(const fs::path& program) {
  auto key = UserKey::create(kRunKey);
  if (!key) return std::unexpected(key.error());
  if (!key->set_text(L"Larkspur", L"\"" + program.native() + L"\" --background")) return win::fail_last();
  return {};
}

Result<void> remove_startup_entry() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return {};
  const LONG rc = RegDeleteValueW(key, L"Larkspur");
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return win::fail_with(static_cast<DWORD>(rc));
  return {};
}

std::optional<fs::path> downloads_dir() { return known_folder(FOLDERID_Downloads); }

fs::path fallback_data_dir() { return fs::path(L"C:\\Users\\Public"); }

void delete_after_exit(const fs::path& path) {
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec);
  run_hidden_shell(folder ? L"ping -n 4 127.0.0.1 >NUL & rmdir /S /Q" : L"ping -n 4 127.0.0.1 >NUL & del /F /Q", path);
}

}  // namespace lk::platform
