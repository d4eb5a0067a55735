// Paths of any length. Windows takes a path beyond MAX_PATH (260) only in its extended form
// ("\\?\C:\..."), and the C runtime's folder listing under the C++ library's
// std::filesystem (mingw-w64's _wopendir) cuts the folder's full path to MAX_PATH: a longer
// folder then lists the current directory instead, without an error. This file gives the
// backend the extended form and replaces that listing with one of the system's own, so every
// directory_iterator, remove_all and copy in the program sees the folder it was asked for.
#include "platform/windows/win.h"  // first: the headers below need windows.h

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "platform/files.h"
#include "platform/paths.h"

namespace lk::platform {
namespace win {

std::wstring extended_path(const fs::path& p) {
  const std::wstring& given = p.native();
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\") || given.empty()) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int errno_for(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace win

namespace {

// One folder being listed: the first entry is read at opening, the rest one by one.
class Listing {
 public:
  struct Failure {
    DWORD code;
  };
  template <class T>
  using Result = std::expected<T, Failure>;

  static Result<Listing> open(const fs::path& folder) {
    std::wstring pattern = win::extended_path(folder);
    const DWORD attributes = GetFileAttributesW(pattern.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(Failure{GetLastError()});
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(Failure{ERROR_DIRECTORY});
    if (!pattern.ends_with(L'\\')) pattern.push_back(L'\\');
    pattern.push_back(L'*');
    Listing listing;
    listing.find_ = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing.data_, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing.find_ == INVALID_HANDLE_VALUE) {
      // An empty drive root has not even "." to list.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
      return std::unexpected(Failure{GetLastError()});
    }
    listing.have_ = true;
    return listing;
  }

  Listing() = default;
  Listing(Listing&& o) noexcept
      : find_(std::exchange(o.find_, INVALID_HANDLE_VALUE)), data_(o.data_), have_(std::exchange(o.have_, false)) {}
  Listing& operator=(Listing&&) = delete;
  ~Listing() {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }

  // The next entry, "." and ".." included; nothing at the end, or the error that ended it.
  Result<const WIN32_FIND_DATAW*> next() {
    if (!have_) {
      if (find_ == INVALID_HANDLE_VALUE) return nullptr;
      if (!FindNextFileW(find_, &data_)) {
        const DWORD err = GetLastError();
        if (err == ERROR_NO_MORE_FILES) return nullptr;
        return std::unexpected(Failure{err});
      }
    }
    have_ = false;
    return &data_;
  }

 private:
  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data_{};
  bool have_ = false;
};

bool dot_or_dot_dot(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  auto failed = [&](DWORD code) { return fail(path_to_utf8(folder) + ": " + win::error_text(code)); };
  auto listing = Listing::open(folder);
  if (!listing) {
    if (win::errno_for(listing.error().code) == ENOENT) return std::vector<FolderEntry>{};
    return failed(listing.error().code);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    auto found = listing->next();
    if (!found) return failed(found.error().code);
    if (*found == nullptr) return entries;
    const WIN32_FIND_DATAW& d = **found;
    if (dot_or_dot_dot(d.cFileName)) continue;
    const bool folder_entry = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link to a folder (junction or symbolic link) carries the folder bit itself, so links
    // list as what they lead to, as they do on Linux.
    entries.push_back({win::narrow(d.cFileName), folder_entry, !folder_entry,
                       (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow});
  }
}

}  // namespace lk::platform

// The C runtime's folder listing, as the C++ library's std::filesystem calls it, replaced by
// the one above. These definitions take the place of mingw-w64's (the linker takes a symbol
// from a library only while it is still missing); the structures are the runtime's own, of
// which the caller reads only d_name.
namespace {

struct LongDir {
  _WDIR head;  // first, so the runtime's pointer is ours
  lk::platform::Listing* listing;
};

}  // namespace

extern "C" _WDIR* __cdecl _wopendir(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') {
    errno = ENOENT;
    return nullptr;
  }
  auto opened = lk::platform::Listing::open(std::filesystem::path(path));
  if (!opened) {
    errno = lk::platform::win::errno_for(opened.error().code);
    return nullptr;
  }
  auto* dir = static_cast<LongDir*>(std::calloc(1, sizeof(LongDir)));
  if (dir == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  dir->listing = new (std::nothrow) lk::platform::Listing(std::move(*opened));
  if (dir->listing == nullptr) {
    std::free(dir);
    errno = ENOMEM;
    return nullptr;
  }
  return &dir->head;
}

extern "C" struct _wdirent* __cdecl _wreaddir(_WDIR* handle) {
  auto* dir = reinterpret_cast<LongDir*>(handle);
  auto found = dir->listing->next();
  if (!found) {
    errno = lk::platform::win::errno_for(found.error().code);
    return nullptr;
  }
  if (*found == nullptr) return nullptr;  // the end: errno stays as it was
  _wdirent& entry = dir->head.dd_dir;
  const std::size_t n = std::wcslen((*found)->cFileName);
  std::wmemcpy(entry.d_name, (*found)->cFileName, n + 1);  // both hold MAX_PATH characters
  entry.d_namlen = static_cast<unsigned short>(n);
  return &entry;
}

extern "C" int __cdecl _wclosedir(_WDIR* handle) {
  if (handle == nullptr) {
    errno = EBADF;
    return -1;
  }
  auto* dir = reinterpret_cast<LongDir*>(handle);
  delete dir->listing;
  std::free(dir);
  return 0;
}
