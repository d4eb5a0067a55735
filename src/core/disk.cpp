#include "core/disk.h"

namespace lk {
namespace {

class SystemDisk final : public Disk {
 public:
  Result<void> replace_through(const std::filesystem::path& tmp, const std::filesystem::path& target,
                               std::string_view bytes, platform::FileAccess access) override {
    return platform::replace_file_through(tmp, target, bytes, access);
  }
  Result<void> write_synced(const std::filesystem::path& file, std::string_view bytes) override {
    return platform::write_file_synced(file, bytes);
  }
  Result<void> append(const std::filesystem::path& file, std::string_view bytes) override {
    return platform::append_to_file(file, bytes);
  }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace lk
