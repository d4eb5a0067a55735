#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include "platform/file_handle.h"

namespace lk::platform {

void FileHandle::reset() {
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace lk::platform
