#include "platform/posix/desktop_library.h"

#include <dlfcn.h>

namespace lk::platform::posix {

DesktopLibrary DesktopLibrary::open_first(std::initializer_list<const char*> sonames) {
  DesktopLibrary library;
  for (const char* soname : sonames) {
    // The system's own library by its soname: the loader's usual search, no path of ours.
    if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
      library.handle_ = handle;
      library.soname_ = soname;
      break;
    }
  }
  return library;
}

void* DesktopLibrary::lookup(const char* name) const { return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr; }

}  // namespace lk::platform::posix
