// The system's messages for errno values, for the backend files' error texts (the Windows side
// has the same for its error codes in windows/win.h).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/result.h"

namespace lk::platform::posix {

// The system's message for an errno value, such as "No such file or directory".
inline std::string error_text(int err) { return std::strerror(err); }
inline std::unexpected<std::string> fail_with(int err) { return fail(error_text(err)); }
// The message for errno as it stands.
inline std::unexpected<std::string> fail_last() { return fail_with(errno); }

}  // namespace lk::platform::posix
