#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/posix/errors.h"

namespace lk::platform {
namespace {

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

Result<LoopbackListener> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + posix::error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = posix::error_text(errno);
    ::close(fd);
    return fail("could not listen on 127.0.0.1: " + why);
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
}

std::optional<SocketHandle> accept_connection(SocketHandle listener) {
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return fd;
}

std::ptrdiff_t receive_some(SocketHandle socket, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), into.data(), into.size(), 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
  }
}

std::ptrdiff_t send_some(SocketHandle socket, std::span<const char> bytes) {
  for (;;) {
    // A peer that has gone must not end the process with SIGPIPE.
    const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
  }
}

void wait_for_sockets(std::span<SocketWait> waits, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> polls;
  polls.reserve(waits.size());
  for (const SocketWait& w : waits)
    polls.push_back(pollfd{fd_of(w.socket), static_cast<short>(w.for_sending ? POLLOUT : POLLIN), 0});
  const int ms = timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
  const int n = ::poll(polls.data(), polls.size(), ms);
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = n > 0 && polls[i].revents != 0;
}

void shutdown_sending(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_WR); }

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

}  // namespace lk::platform
