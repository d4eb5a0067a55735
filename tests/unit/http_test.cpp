// The website transport (libcurl here, WinHTTP on Windows) against a site on 127.0.0.1 that
// answers slowly on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/sockets.h"

namespace lk::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Accepts one connection, reads the request head, then sends `steps` (each after its delay
// from the moment the head arrived) and closes.
class SlowSite {
 public:
  struct Step {
    std::chrono::milliseconds at;
    std::string bytes;
  };

  explicit SlowSite(std::vector<Step> steps) : listener_(listen_on_loopback().value()) {
    thread_ = std::thread([this, steps = std::move(steps)] { serve(steps); });
  }
  ~SlowSite() {
    stop_ = true;
    thread_.join();
    close_socket(listener_.socket);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }

 private:
  // Waits on `socket` in short slices so the site stops with the test; false once stopped.
  bool wait(SocketHandle socket, bool for_sending, Clock::time_point until) {
    while (!stop_) {
      const auto now = Clock::now();
      if (now >= until) return true;
      SocketWait w{socket, for_sending, false};
      wait_for_sockets({&w, 1}, std::min<std::chrono::milliseconds>(
                                     100ms, std::chrono::duration_cast<std::chrono::milliseconds>(until - now)));
      if (w.ready) return true;
    }
    return false;
  }

  void serve(const std::vector<Step>& steps) {
    std::optional<SocketHandle> client;
    while (!stop_ && !client) {
      wait(listener_.socket, false, Clock::now() + 100ms);
      client = accept_connection(listener_.socket);
    }
    if (!client) return;
    std::string head;
    std::array<char, 4096> buffer;
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
      wait(*client, false, Clock::now() + 100ms);
      const auto got = receive_some(*client, buffer);
      if (got == 0 || got == kSocketFailed) break;
      if (got > 0) head.append(buffer.data(), static_cast<std::size_t>(got));
    }
    const auto arrived = Clock::now();
    for (const auto& step : steps) {
      while (!stop_ && Clock::now() < arrived + step.at) std::this_thread::sleep_for(20ms);
      std::string_view rest = step.bytes;
      while (!stop_ && !rest.empty()) {
        const auto sent = send_some(*client, rest);
        if (sent == kSocketFailed) break;
        if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
        else wait(*client, true, Clock::now() + 100ms);
      }
    }
    while (!stop_) std::this_thread::sleep_for(20ms);
    close_socket(*client);
  }

  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The time limit holds for the whole request, not for each step of it: a site that answers just
// inside the limit and then sends its body just as slowly does not get the limit twice.
TEST(HttpTransport, TheTimeLimitCoversTheWholeRequest) {
  const SlowSite site({{3600ms, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}, {7400ms, "x"}});
  HttpRequest request;
  request.url = site.base() + "/slow";
  request.allow_plain_http = true;
  request.total_timeout = 4s;
  auto agent = make_http_agent();
  const auto started = Clock::now();
  const auto answer = agent->send(request);
  const auto took = Clock::now() - started;
  EXPECT_LT(took, 6s) << "the request went on for "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  if (answer) {
    EXPECT_FALSE(answer->body) << "the body did not arrive in time";
  }
}

// A body that arrives in pieces is reported as it comes, ending at its full size. How the
// pieces are cut is the transport's own: libcurl hands over each as it arrives, Wine's
// WinHTTP fills its buffer first.
TEST(HttpTransport, TheBodyIsReportedAsItArrives) {
  const SlowSite site({{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"}, {300ms, "def"}});
  HttpRequest request;
  request.url = site.base() + "/file";
  request.allow_plain_http = true;
  std::vector<std::uint64_t> received;
  request.on_body = [&](std::uint64_t n) { received.push_back(n); };
  const auto answer = make_http_agent()->send(request);
  ASSERT_TRUE(answer && answer->body);
  EXPECT_EQ(*answer->body, "abcdef");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end(), std::greater_equal<>()), received.end());
  EXPECT_EQ(received.back(), 6u);
}

}  // namespace
}  // namespace lk::platform
