#include "platform/file_handle.h"

#include <unistd.h>

namespace lk::platform {

void FileHandle::reset() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace lk::platform
