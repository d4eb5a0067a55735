#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/programs.h"

#include "platform/paths.h"
#include "platform/process.h"

namespace lk::platform {

std::string_view release_package_name() { return "windows-x86_64"; }

std::string_view program_file_name() { return "Larkspur.exe"; }

Result<void> write_program_file(const fs::path& file, std::string_view bytes) {
  win::Handle h(CreateFileW(win::extended_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::fail_last();
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr)) return win::fail_last();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  return win::start_process(win::widen(argv[0]), win::command_line(argv), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
}

// Waits for icacls so the folder is settled before it is used; what it says is not needed.
void reset_inherited_permissions(const fs::path& folder) {
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::string icacls = win::narrow(std::wstring_view(system_dir, n)) + "\\icacls.exe";
  (void)run_and_capture({icacls, path_to_utf8(folder), "/reset", "/T", "/C", "/Q"}, {}, std::chrono::minutes(2));
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace lk::platform
