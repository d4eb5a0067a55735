// Replacing a file through its temporary sibling; the writing itself is each system's own.
#include "platform/files.h"

namespace lk::platform {

fs::path temporary_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, FileAccess access) {
  return replace_file_through(temporary_sibling(target), target, bytes, access);
}

}  // namespace lk::platform
