#include "core/home.h"

#include "platform/platform.h"

namespace lk {

std::filesystem::path home_dir() {
  if (auto home = platform::env("LK_HOME")) return platform::path_from_utf8(*home);
  if (auto data = platform::local_app_data_dir()) return *data / "Larkspur";
  return ".larkspur";
}

std::filesystem::path home_file(std::string_view name) { return home_dir() / platform::path_from_utf8(name); }

}  // namespace lk
