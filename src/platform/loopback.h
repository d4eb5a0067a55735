// Probing a port on 127.0.0.1, for finding a running copy of the program.
#pragma once

#include <chrono>
#include <cstdint>

namespace lk::platform {

// Whether something accepts a TCP connection on 127.0.0.1 at `port` within `timeout`. The
// connection is closed again at once.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace lk::platform
