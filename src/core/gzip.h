// gzip in the one form the program writes (the upload queue, carried files): deflate at
// level 6, a header with no file name and no time, and the operating-system byte 255
// ("unknown"), so the same input always gives the same bytes on every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk {

Result<std::string> gzip_compress(std::string_view data);

// The data of one gzip member. Fails when the input is not gzip, is damaged or cut short, or
// would decompress to more than `max_output` bytes.
Result<std::string> gzip_decompress(std::string_view data, std::size_t max_output);

}  // namespace lk
