// Plain TCP talk with the program's local server, for requests no well-behaved HTTP client
// would send: bytes as given, paced if asked, and the answer read until the server closes,
// all within a time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace lk::test {

struct RawAnswer {
  bool connected = false;
  std::string text;  // everything the server sent
  std::chrono::milliseconds took{0};

  int status() const {
    if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) return 0;
    return std::stoi(text.substr(9, 3));
  }
  std::string body() const {
    const auto end = text.find("\r\n\r\n");
    return end == std::string::npos ? "" : text.substr(end + 4);
  }
};

// A non-blocking connection to 127.0.0.1:`port`, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` (when paced: its first `at_once` bytes, then pieces of `piece` bytes, `pause`
// apart), then reads until the server closes. Gives up at `limit` from the start; what came by
// then is the answer. A server that closes while the request is still being sent ends the
// sending, not the reading.
inline RawAnswer raw_exchange(int port, std::string_view request, std::chrono::milliseconds limit,
                              std::size_t piece = 0, std::chrono::milliseconds pause = {}, std::size_t at_once = 0) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  const auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  RawAnswer answer;
  const int fd = connect_loopback(port);
  if (fd < 0) return answer;
  pollfd connected{fd, POLLOUT, 0};
  answer.connected = ::poll(&connected, 1, left()) == 1 && !(connected.revents & (POLLERR | POLLHUP));
  std::size_t sent = 0;
  const std::size_t step = piece == 0 ? request.size() : piece;
  while (answer.connected && sent < request.size() && left() > 0) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) != 1) break;
    const std::size_t size = sent < at_once ? at_once - sent : step;
    const ssize_t n = ::send(fd, request.data() + sent, std::min(size, request.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    if (piece != 0 && sent < request.size()) {
      // The server may answer and close before the request is all sent.
      pollfd closed{fd, POLLIN, 0};
      if (::poll(&closed, 1, static_cast<int>(pause.count())) == 1) break;
    }
  }
  char buffer[65536];
  while (answer.connected && left() > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left()) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return answer;
}

}  // namespace lk::test
