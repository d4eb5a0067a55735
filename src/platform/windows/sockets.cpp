#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace lk::platform {
namespace {

SOCKET socket_of(SocketHandle socket) { return static_cast<SOCKET>(socket); }

std::ptrdiff_t outcome(int n) {
  if (n != SOCKET_ERROR) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
}

bool make_non_blocking(SOCKET s) {
  u_long non_blocking = 1;
  return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

}  // namespace

namespace win {

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace win

Result<LoopbackListener> listen_on_loopback() {
  if (!win::winsock_ready()) return fail("could not listen on 127.0.0.1: no network library");
  // Not inheritable, so programs this one starts do not keep the port open.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail("socket: " + win::error_text(static_cast<DWORD>(WSAGetLastError())));
  // Another program may not bind the same port while this one listens.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (!make_non_blocking(s) || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, SOMAXCONN) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = win::error_text(static_cast<DWORD>(WSAGetLastError()));
    closesocket(s);
    return fail("could not listen on 127.0.0.1: " + why);
  }
  return LoopbackListener{static_cast<SocketHandle>(s), ntohs(address.sin_port)};
}

std::optional<SocketHandle> accept_connection(SocketHandle listener) {
  const SOCKET s = accept(socket_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  make_non_blocking(s);
  return static_cast<SocketHandle>(s);
}

std::ptrdiff_t receive_some(SocketHandle socket, std::span<char> into) {
  const int want = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
  return outcome(recv(socket_of(socket), into.data(), want, 0));
}

std::ptrdiff_t send_some(SocketHandle socket, std::span<const char> bytes) {
  const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  return outcome(send(socket_of(socket), bytes.data(), want, 0));
}

void wait_for_sockets(std::span<SocketWait> waits, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<WSAPOLLFD> polls;
  polls.reserve(waits.size());
  for (const SocketWait& w : waits)
    polls.push_back(WSAPOLLFD{socket_of(w.socket), static_cast<SHORT>(w.for_sending ? POLLWRNORM : POLLRDNORM), 0});
  const int ms = timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
  const int n = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), ms);
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = n > 0 && polls[i].revents != 0;
}

void shutdown_sending(SocketHandle socket) { shutdown(socket_of(socket), SD_SEND); }

void close_socket(SocketHandle socket) { closesocket(socket_of(socket)); }

}  // namespace lk::platform
