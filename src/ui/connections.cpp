#include "ui/connections.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "platform/life.h"

namespace lk {

using namespace connection_limits;
using Clock = std::chrono::steady_clock;
using platform::SocketHandle;

namespace {

// A browser opens up to six connections to one server at once; the page's loads never wait.
constexpr std::size_t kQuickThreads = 6;
// Saving settings, pairing and the like, which the user starts one at a time.
constexpr std::size_t kBodyThreads = 3;
// Sockets held at most: these plus the request threads' stay well under the 1024 a process
// may usually open.
constexpr std::size_t kMaxWaitingForHead = 256;
constexpr std::size_t kMaxQueuedQuick = 512;
constexpr std::size_t kMaxQueuedWithBody = 64;
constexpr std::size_t kMaxLingering = 64;
constexpr std::size_t kAcceptsPerRound = 64;
constexpr std::size_t kReadPiece = 16 * 1024;
// Long enough for a client on this PC to send what is left of a body and read the answer.
constexpr std::chrono::milliseconds kLinger{1000};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::chrono::milliseconds until(Clock::time_point when, Clock::time_point now) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(when - now, Clock::duration::zero()));
}

std::string answer(int status, std::string_view reason, const std::string& headers, std::string_view text) {
  return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, reason, headers, text.size(), text);
}

// The answers the gate makes are small enough for a fresh socket's buffer; one that does not
// take them has gone.
void send_answer(SocketHandle socket, const std::string& text) { platform::send_some(socket, text); }

}  // namespace

HeadCheck check_head(std::string_view received) {
  const std::size_t end = received.find("\r\n\r\n");
  // Through the last header line's CRLF.
  const std::string_view head = end == std::string_view::npos ? received : received.substr(0, end + 2);
  if (head.size() > kMaxHeadBytes || static_cast<std::size_t>(std::ranges::count(head, '\n')) > kMaxHeadLines)
    return {HeadState::TooLarge};
  if (end == std::string_view::npos) return {HeadState::Incomplete};
  HeadCheck check{HeadState::Complete};
  for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
    const std::size_t line_end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, line_end - at);
    at = line_end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    if (ascii_iequals(name, "Transfer-Encoding") ||
        (ascii_iequals(name, "Content-Length") && trimmed(line.substr(colon + 1)) != "0"))
      check.declares_body = true;
  }
  return check;
}

// ---- RequestStream ---------------------------------------------------------------------

RequestStream::RequestStream(SocketHandle socket, std::string received, Clock::time_point deadline)
    : socket_(socket), received_(std::move(received)), deadline_(deadline) {}

RequestStream::~RequestStream() { platform::close_socket(socket_); }

bool RequestStream::expired() const { return Clock::now() >= deadline_; }

bool RequestStream::wait(bool for_sending) {
  const auto now = Clock::now();
  if (now >= deadline_) return false;
  platform::SocketWait waiting{socket_, for_sending};
  platform::wait_for_sockets({&waiting, 1}, until(deadline_, now));
  return waiting.ready;
}

bool RequestStream::wait_readable() { return replayed_ < received_.size() || wait(false); }

bool RequestStream::wait_writable() { return wait(true); }

// The library reads request lines and chunk sizes a byte at a time: those bytes come from
// a buffer, refilled a few KiB at a time, rather than from the system one by one.
std::ptrdiff_t RequestStream::read(char* into, std::size_t size) {
  if (replayed_ == received_.size()) {
    received_.resize(kReadPiece);
    replayed_ = 0;
    std::ptrdiff_t n = platform::kSocketFailed;
    while (wait(false) && (n = platform::receive_some(socket_, received_)) == platform::kSocketWouldBlock) {
    }
    received_.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)));
    if (n <= 0) return n == 0 ? 0 : -1;
  }
  const std::size_t n = std::min(size, received_.size() - replayed_);
  std::memcpy(into, received_.data() + replayed_, n);
  replayed_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t RequestStream::write(const char* bytes, std::size_t size) {
  if (expired()) return -1;
  std::size_t sent = 0;
  while (sent < size) {
    const std::ptrdiff_t n = platform::send_some(socket_, {bytes + sent, size - sent});
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n != platform::kSocketWouldBlock || !wait(true)) return -1;
  }
  return static_cast<std::ptrdiff_t>(size);
}

void RequestStream::finish(std::chrono::milliseconds linger) {
  platform::shutdown_sending(socket_);
  deadline_ = std::min(deadline_, Clock::now() + linger);
  received_.resize(kReadPiece);
  while (wait(false)) {
    const std::ptrdiff_t n = platform::receive_some(socket_, received_);
    if (n == 0 || n == platform::kSocketFailed) break;
  }
}

// ---- Lane --------------------------------------------------------------------------------

// Complete requests waiting for a thread, and the threads serving them: started as requests
// come, up to a fixed number, each ending once nothing waits.
class ConnectionGate::Lane {
 public:
  Lane(std::size_t threads, std::size_t max_queued, std::chrono::milliseconds linger, const Serve& serve)
      : threads_(threads), max_queued_(max_queued), linger_(linger), serve_(serve) {}

  // False when too many requests wait already: the socket stays the caller's.
  bool submit(SocketHandle socket, std::string received, Clock::time_point deadline) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= max_queued_) return false;
      waiting_.push_back(std::make_unique<RequestStream>(socket, std::move(received), deadline));
      if (running_ < threads_) {
        ++running_;
        start = true;
      }
    }
    if (start) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        // No thread to spare: the request waits for the next one a later request starts.
        std::lock_guard lock(mutex_);
        --running_;
      }
    }
    return true;
  }

 private:
  void work() {
    platform::name_this_thread("ui request");
    for (;;) {
      std::unique_ptr<RequestStream> request;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
          --running_;
          return;
        }
        request = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (request->expired()) continue;
      serve_(*request);
      request->finish(linger_);
    }
  }

  const std::size_t threads_;
  const std::size_t max_queued_;
  const std::chrono::milliseconds linger_;
  const Serve& serve_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<RequestStream>> waiting_;
  std::size_t running_ = 0;
};

// ---- ConnectionGate --------------------------------------------------------------------

struct ConnectionGate::Waiting {
  SocketHandle socket;
  Clock::time_point since;
  std::string received;
};

ConnectionGate::ConnectionGate(platform::LoopbackListener listener, std::string answer_headers, Serve serve)
    : listener_(listener),
      serve_(std::move(serve)),
      too_slow_(answer(408, "Request Timeout", answer_headers, "request too slow")),
      too_large_(answer(431, "Request Header Fields Too Large", answer_headers, "headers too large")),
      busy_(answer(503, "Service Unavailable", answer_headers, "busy")),
      // A request without a body is answered as soon as it is read: nothing is left to
      // drain, and a client that keeps its side open must not keep the thread.
      quick_lane_(std::make_unique<Lane>(kQuickThreads, kMaxQueuedQuick, std::chrono::milliseconds(0), serve_)),
      body_lane_(std::make_unique<Lane>(kBodyThreads, kMaxQueuedWithBody, kLinger, serve_)) {}

ConnectionGate::~ConnectionGate() = default;

// An answer the gate makes itself, then what the client still sends is read and dropped for a
// moment, so that it can read the answer.
void ConnectionGate::refuse(SocketHandle socket, const std::string& text, Clock::time_point until) {
  send_answer(socket, text);
  platform::shutdown_sending(socket);
  if (lingering_.size() >= kMaxLingering) {
    platform::close_socket(lingering_.front().socket);
    lingering_.erase(lingering_.begin());
  }
  lingering_.push_back({socket, until});
}

bool ConnectionGate::read_head(Waiting& waiting) {
  std::array<char, 4096> chunk{};
  const std::ptrdiff_t n = platform::receive_some(waiting.socket, chunk);
  if (n == platform::kSocketWouldBlock) return false;
  if (n <= 0) {
    platform::close_socket(waiting.socket);
    return true;
  }
  waiting.received.append(chunk.data(), static_cast<std::size_t>(n));
  const HeadCheck head = check_head(waiting.received);
  const auto deadline = waiting.since + kRequestTime;
  const auto linger_until = std::min(deadline, Clock::now() + kLinger);
  switch (head.state) {
    case HeadState::Incomplete:
      return false;
    case HeadState::TooLarge:
      refuse(waiting.socket, too_large_, linger_until);
      return true;
    case HeadState::Complete:
      if (!(head.declares_body ? body_lane_ : quick_lane_)->submit(waiting.socket, std::move(waiting.received), deadline))
        refuse(waiting.socket, busy_, linger_until);
      return true;
  }
  return true;
}

void ConnectionGate::run() {
  std::vector<Waiting> waiting;  // oldest first
  std::vector<platform::SocketWait> waits;
  // When the system has no room for another connection, the listener stays ready; it is left
  // alone for a moment rather than asked again at once.
  Clock::time_point accept_after{};
  for (;;) {
    auto now = Clock::now();
    std::erase_if(waiting, [&](const Waiting& w) {
      if (now - w.since < kHeadTime) return false;
      if (!w.received.empty()) send_answer(w.socket, too_slow_);
      platform::close_socket(w.socket);
      return true;
    });
    std::erase_if(lingering_, [&](const Lingering& l) {
      if (now < l.until) return false;
      platform::close_socket(l.socket);
      return true;
    });

    // Sleep until something arrives or the next time limit falls due; with no connection open,
    // until the next one comes.
    std::optional<Clock::time_point> next;
    const auto sooner = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    const bool accepting = now >= accept_after;
    if (!accepting) sooner(accept_after);
    waits.clear();
    if (accepting) waits.push_back({listener_.socket});
    for (const Lingering& l : lingering_) {
      waits.push_back({l.socket});
      sooner(l.until);
    }
    for (const Waiting& w : waiting) {
      waits.push_back({w.socket});
      sooner(w.since + kHeadTime);
    }
    platform::wait_for_sockets(waits, next ? std::optional(until(*next, now)) : std::nullopt);

    std::size_t at = accepting ? 1 : 0;
    // What lingering clients still send is dropped; each is closed once it closes or its time
    // is up.
    for (Lingering& l : lingering_) {
      if (!waits[at++].ready) continue;
      const std::ptrdiff_t n = platform::receive_some(l.socket, discard_);
      if (n == 0 || n == platform::kSocketFailed) l.until = Clock::now();
    }
    std::erase_if(waiting, [&](Waiting& w) { return waits[at++].ready && read_head(w); });

    if (!accepting || !waits[0].ready) continue;
    now = Clock::now();
    std::size_t accepted = 0;
    for (; accepted < kAcceptsPerRound; ++accepted) {
      const auto socket = platform::accept_connection(listener_.socket);
      if (!socket) break;
      if (waiting.size() >= kMaxWaitingForHead) {
        platform::close_socket(waiting.front().socket);
        waiting.erase(waiting.begin());
      }
      // A client's request usually follows its connection at once: read now, the head is
      // often complete and the connection need not wait.
      waiting.push_back({*socket, now, {}});
      if (read_head(waiting.back())) waiting.pop_back();
    }
    if (accepted == 0) accept_after = now + std::chrono::milliseconds(50);
  }
}

}  // namespace lk
