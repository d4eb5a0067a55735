#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/shared_files.h"

namespace lk::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<SharedReader> SharedReader::open(const fs::path& file) {
  HANDLE h = CreateFileW(win::extended_path(file).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::fail_last();
  return SharedReader(FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

Result<std::size_t> SharedReader::read_at(std::uint64_t position, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    OVERLAPPED at{};
    const std::uint64_t where = position + got;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(as_handle(handle_.get()), out.data() + got, want, &n, &at)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return win::fail_with(err);
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool held_without_sharing(const fs::path& file) {
  HANDLE h = CreateFileW(win::extended_path(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

Result<FileWriter> FileWriter::create(const fs::path& file) {
  HANDLE h = CreateFileW(win::extended_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::fail_last();
  return FileWriter(FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

Result<void> FileWriter::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(as_handle(handle_.get()), bytes.data(), chunk, &written, nullptr)) return win::fail_last();
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> FileWriter::flush_and_close() {
  std::intptr_t h = handle_.release();
  const bool flushed = FlushFileBuffers(as_handle(h));
  const DWORD err = GetLastError();
  const bool closed = CloseHandle(as_handle(h));
  if (!flushed) return win::fail_with(err);
  if (!closed) return win::fail_last();
  return {};
}

Result<void> rename_replacing(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(win::extended_path(from).c_str(), win::extended_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win::fail_last();
  return {};
}

}  // namespace lk::platform
