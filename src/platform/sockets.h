// Non-blocking TCP sockets on the loopback interface, for the local server: one thread waits
// on many connections at once, request threads read and write with deadlines. Descriptors
// here, winsock SOCKETs on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/result.h"

namespace lk::platform {

using SocketHandle = std::intptr_t;

struct LoopbackListener {
  SocketHandle socket = -1;
  std::uint16_t port = 0;
};

// A non-blocking socket bound to 127.0.0.1 at a port the system picks, listening with room
// for a burst of connections, so none is refused while the accepting thread catches up.
Result<LoopbackListener> listen_on_loopback();

// The next connection waiting on `listener`, made non-blocking; nothing when none waits or
// the system has no room for it.
std::optional<SocketHandle> accept_connection(SocketHandle listener);

// What receive_some and send_some return besides a count of bytes; receive_some returns 0 when
// the peer has closed its side.
inline constexpr std::ptrdiff_t kSocketWouldBlock = -1;
inline constexpr std::ptrdiff_t kSocketFailed = -2;

std::ptrdiff_t receive_some(SocketHandle socket, std::span<char> into);
std::ptrdiff_t send_some(SocketHandle socket, std::span<const char> bytes);

struct SocketWait {
  SocketHandle socket = -1;
  bool for_sending = false;  // wait until it can send rather than receive
  bool ready = false;        // set by wait_for_sockets; a closed or failed socket is ready too
};

// Waits until at least one socket is ready or `timeout` has passed (nothing: no limit).
void wait_for_sockets(std::span<SocketWait> waits, std::optional<std::chrono::milliseconds> timeout);

// Tells the peer nothing more will come, while what it still sends can be read.
void shutdown_sending(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace lk::platform
