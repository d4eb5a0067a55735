// The file handles inside FileLock, SharedReader and FileWriter: a descriptor here, a HANDLE on
// Windows, kept as an integer with -1 for none.
#pragma once

#include <cstdint>

namespace lk::platform {

// Closes the handle, if any, and leaves -1 in its place. Each backend has its own.
void close_file_handle(std::intptr_t& handle);

}  // namespace lk::platform
