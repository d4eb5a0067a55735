#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <tlhelp32.h>

#include "platform/process_list.h"

namespace lk::platform {

std::optional<std::vector<ProcessEntry>> list_processes() {
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<ProcessEntry> out;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    e.name = win::narrow(entry.szExeFile);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<fs::path> process_executable(std::uint32_t pid) {
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) return std::nullopt;
  buffer.resize(length);
  return fs::path(buffer);
}

std::optional<std::vector<std::string>> process_environment(std::uint32_t) { return std::nullopt; }

}  // namespace lk::platform
