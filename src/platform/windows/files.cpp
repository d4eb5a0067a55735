#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace lk::platform {
namespace {

std::unexpected<std::string> fail_for(const fs::path& p, DWORD code) {
  return fail(path_to_utf8(p) + ": " + win::error_text(code));
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Files are opened with read and delete sharing so readers of our own files (the page, a
// second copy) never make a replace fail.
win::Handle open_for_writing(const fs::path& file, DWORD disposition, DWORD access = GENERIC_WRITE) {
  return win::Handle(CreateFileW(win::extended_path(file).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Gives the open file an access list of its own, cut off from its folder's: full access for
// the user this process runs as and nothing for anyone else. Under the user's profile that is
// what the file would inherit anyway; elsewhere (LK_HOME on a shared drive, say) it is not.
DWORD allow_only_current_user(HANDLE file) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  win::Handle owned_token(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return GetLastError();
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<std::uint8_t> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
    return GetLastError();
  return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, acl, nullptr);
}

}  // namespace

// The access list goes on the temporary file before anything is written to it, and moves with
// it onto the target.
Result<void> replace_file_through(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                                  FileAccess access) {
  {
    const bool owner_only = access == FileAccess::OwnerOnly;
    win::Handle h = open_for_writing(tmp, CREATE_ALWAYS, GENERIC_WRITE | (owner_only ? WRITE_DAC : 0));
    if (!h) return fail_for(tmp, GetLastError());
    if (const DWORD err = owner_only ? allow_only_current_user(h.get()) : ERROR_SUCCESS; err != ERROR_SUCCESS) {
      h.reset();
      DeleteFileW(win::extended_path(tmp).c_str());
      return fail_for(tmp, err);
    }
    if (!write_all(h.get(), bytes) || !FlushFileBuffers(h.get())) {
      const DWORD err = GetLastError();
      h.reset();
      DeleteFileW(win::extended_path(tmp).c_str());
      return fail_for(tmp, err);
    }
  }
  if (!MoveFileExW(win::extended_path(tmp).c_str(), win::extended_path(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(win::extended_path(tmp).c_str());
    return fail_for(target, err);
  }
  return {};
}

Result<void> write_file_synced(const fs::path& file, std::string_view bytes) {
  win::Handle h = open_for_writing(file, CREATE_ALWAYS);
  if (!h) return fail_for(file, GetLastError());
  if (!write_all(h.get(), bytes) || !FlushFileBuffers(h.get())) return fail_for(file, GetLastError());
  return {};
}

// FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file, as
// O_APPEND does; writes from several processes then never overwrite each other.
Result<void> append_to_file(const fs::path& file, std::string_view bytes) {
  win::Handle h(CreateFileW(win::extended_path(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail_for(file, GetLastError());
  if (!write_all(h.get(), bytes)) return fail_for(file, GetLastError());
  return {};
}

Result<std::string> read_file(const fs::path& file) { return read_file_head(file, SIZE_MAX); }

Result<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  win::Handle h(CreateFileW(win::extended_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail_for(file, GetLastError());
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
    out.reserve(std::min(static_cast<std::size_t>(size.QuadPart), max_bytes));
  char buf[65536];
  while (out.size() < max_bytes) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(sizeof buf, max_bytes - out.size()));
    if (!ReadFile(h.get(), buf, want, &got, nullptr)) return fail_for(file, GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(win::extended_path(from).c_str(), win::extended_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return win::fail_last();
  return {};
}

Result<void> copy_file_over(const fs::path& from, const fs::path& to) {
  if (!CopyFileExW(win::extended_path(from).c_str(), win::extended_path(to).c_str(), nullptr, nullptr, nullptr, 0)) return win::fail_last();
  return {};
}

Result<bool> make_folder_owner_only(const fs::path&) { return false; }

}  // namespace lk::platform
