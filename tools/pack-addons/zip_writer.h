// A small ZIP writer for packages that must come out byte for byte the same on every build:
// entries in the given order, fixed time stamps (2026-01-01 00:00:00), no extra fields.
// Used by the build to pack the carried addons and by tests to make packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lk::zipw {

struct Entry {
  std::string name;  // a folder's name ends in "/"
  std::string data;
  // 0 stores, 8 deflates (zlib level 9); any other value is written as that method with the
  // data stored as given, for tests of readers that must refuse it.
  std::uint16_t method = 8;
};

std::string write_zip(const std::vector<Entry>& entries);

}  // namespace lk::zipw
