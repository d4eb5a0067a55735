// The local server's connections, before the HTTP work and around it. One thread accepts them
// and reads every request head without blocking, so a client that sends slowly, or nothing at
// all, costs a socket and a small buffer but never a thread. A complete head goes to a request
// thread; only a few run at once, and they end as soon as no request waits.
//
// Limits, chosen for a page on the same PC, whose requests arrive whole within milliseconds:
// - the head (request line and headers) must arrive within 5 s of the connection; otherwise
//   the connection is closed, with 408 when part of a head came;
// - a head holds at most 32 KiB in at most 100 lines; otherwise 431;
// - the whole request, body and answer included, must be done within 10 s of the connection.
//   This is the read time-out: no request thread serves a connection for longer, and a request
//   whose body has not all arrived by then is not run;
// - at most 256 connections wait for their head; the one that has waited longest is closed to
//   make room for a new one. At most 512 complete requests without a body and 64 with one
//   wait for a thread; beyond that a request is answered 503 at once.
// Requests that carry a body run on threads of their own, since a body may take the whole
// 10 s to arrive: slow senders of bodies never hold up the page's polling.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets.h"

namespace lk {

namespace connection_limits {
inline constexpr std::chrono::seconds kHeadTime{5};
inline constexpr std::chrono::seconds kRequestTime{10};
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;
inline constexpr std::size_t kMaxHeadLines = 100;
}  // namespace connection_limits

enum class HeadState { Incomplete, Complete, TooLarge };

struct HeadCheck {
  HeadState state = HeadState::Incomplete;
  bool declares_body = false;  // a Transfer-Encoding, or a Content-Length other than 0
};

// What the bytes received so far on a connection say of its request head.
HeadCheck check_head(std::string_view received);

// A connection whose request head has arrived, as a request thread serves it. Reads give the
// bytes already received first; every read and write fails once the request's deadline has
// passed. The socket is closed when this is destroyed.
class RequestStream {
 public:
  RequestStream(platform::SocketHandle socket, std::string received, std::chrono::steady_clock::time_point deadline);
  ~RequestStream();
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  // Bytes read (0 once the peer has closed its side), or -1.
  std::ptrdiff_t read(char* into, std::size_t size);
  // `size` once all of it is sent, or -1.
  std::ptrdiff_t write(const char* bytes, std::size_t size);
  bool wait_readable();
  bool wait_writable();
  bool expired() const;
  platform::SocketHandle socket() const { return socket_; }

  // After the answer: tells the peer that nothing more comes and reads what it still sends
  // for up to `linger` (never past the deadline), so that a client still sending a body the
  // server did not want reads the answer rather than a reset connection.
  void finish(std::chrono::milliseconds linger);

 private:
  bool wait(bool for_sending);

  platform::SocketHandle socket_;
  std::string received_;
  std::size_t replayed_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

class ConnectionGate {
 public:
  using Serve = std::function<void(RequestStream&)>;

  // `answer_headers`: header lines, each ending in CRLF, that the answers the gate makes
  // itself (408, 431, 503) carry besides their own.
  ConnectionGate(platform::LoopbackListener listener, std::string answer_headers, Serve serve);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Accepts connections and reads their heads for as long as the process runs. Request
  // threads refer to the gate, so it must never be destroyed once this has started.
  [[noreturn]] void run();

 private:
  class Lane;
  struct Waiting;

  // Reads what has come on a connection waiting for its head; true once it no longer waits.
  bool read_head(Waiting& waiting);
  void refuse(platform::SocketHandle socket, const std::string& answer, std::chrono::steady_clock::time_point until);

  platform::LoopbackListener listener_;
  Serve serve_;
  std::string too_slow_, too_large_, busy_;
  std::unique_ptr<Lane> quick_lane_, body_lane_;
  // Connections answered by the gate itself, read until the client closes or their time is up.
  struct Lingering {
    platform::SocketHandle socket;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<Lingering> lingering_;
  std::vector<char> discard_ = std::vector<char>(64 * 1024);  // what lingering clients still send
};

}  // namespace lk
