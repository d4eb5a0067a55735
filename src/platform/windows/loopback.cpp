#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/loopback.h"
#include "platform/windows/win.h"

namespace lk::platform {

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!win::winsock_ready()) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!accepted && WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD waiting{s, POLLWRNORM, 0};
    if (WSAPoll(&waiting, 1, static_cast<INT>(timeout.count())) == 1 && (waiting.revents & POLLWRNORM)) {
      int error = 0;
      int length = sizeof error;
      accepted = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
    }
  }
  closesocket(s);
  return accepted;
}

}  // namespace lk::platform
