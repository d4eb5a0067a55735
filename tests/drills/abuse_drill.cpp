// The local server under abuse from this PC: 500 connections at once, headers of 1 MiB, bodies
// of 10 MiB, clients that send a byte a second or nothing, and malformed HTTP, while a probe asks
// for /api/state as the page does. Every answer to the probe must come within 1 s, the
// program's memory must stay bounded, no connection may be held past the server's 10 s read
// time-out, and once the abuse stops its request threads must be gone within that time-out.
// 12 s of abuse in the quick pass (both time limits come due), 2 minutes at full length.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "drills/drill_scale.h"
#include "support/raw_client.h"
#include "support/running_app.h"
#include "support/running_program.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The server's read time-out: no connection is held longer, no request thread lives longer.
constexpr auto kReadTimeout = std::chrono::seconds(10);
constexpr double kMaxResidentMb = 60;

double status_mb(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
  return 0;
}

int thread_count(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

enum class Kind { Flood, SlowHead, SlowBody, Silent, BigHeader, BigBody, Malformed };
constexpr const char* kKindNames[] = {"500 at once", "a byte a second (head)", "a byte a second (body)",
                                      "connected, silent",  "1 MiB header", "10 MiB body", "malformed"};

// How many connections of each kind are open at once: 500 in all.
constexpr std::pair<Kind, int> kMix[] = {{Kind::Flood, 440},    {Kind::SlowHead, 20}, {Kind::SlowBody, 10},
                                         {Kind::Silent, 10},    {Kind::BigHeader, 4}, {Kind::BigBody, 4},
                                         {Kind::Malformed, 12}};

struct Requests {
  std::vector<std::string> flood, malformed;
  std::string slow_head, slow_body, big_header, big_body;
};

Requests requests_for(int port, const std::string& token) {
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  const std::string api = host + "X-LK-Token: " + token + "\r\n";
  Requests r;
  r.flood = {"GET /api/state HTTP/1.1\r\n" + api + "\r\n",
             "GET / HTTP/1.1\r\n" + host + "\r\n",
             "GET /art/hero.jpg HTTP/1.1\r\n" + host + "\r\n",
             "GET /api/state HTTP/1.1\r\n" + host + "\r\n",
             "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n",
             "GET /nothing HTTP/1.1\r\n" + host + "\r\n",
             "POST /api/state HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"};
  r.malformed = {
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
      std::string("GET /api/st\0ate HTTP/1.1\r\n", 27) + api + "\r\n",
      std::string("G\0\0\0 / HTTP/1.1\r\n\0\r\n\r\n", 22),
      "POST /api/settings HTTP/1.1\r\n" + api + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
      "POST /api/settings HTTP/1.1\r\n" + api + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n{}",
      "POST /api/settings HTTP/1.1\r\n" + api + "Content-Length: -1\r\n\r\n{}",
      "POST /api/settings HTTP/1.1\r\n" + api + "Content-Length: 99999999999999999999999\r\n\r\n{}",
      "POST /api/settings HTTP/1.1\r\n" + api + "Content-Length: 2\r\nContent-Length: 900\r\n\r\n{}",
      "POST /api/settings HTTP/1.1\r\n" + api + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
      "POST /api/settings HTTP/1.1\r\n" + api + "Content-Type: multipart/form-data; boundary=x\r\n" +
          "Content-Length: 30\r\n\r\n--x\r\n\r\n{}\r\n--x--\r\n",
      "GET / HTTP/1.1\nHost: 127.0.0.1\n\n",
      "GET /\r\n\r\n",
      "\r\n\r\n",
      "BREW /api/state HTCPCP/1.0\r\n" + api + "\r\n",
      "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "GET / HTTP/1.1\r\n" + host + "Range: bytes=0-1,5-2,9999999-\r\n\r\n",
  };
  r.slow_head = "GET /api/state HTTP/1.1\r\n" + api + "\r\n";
  r.slow_body = "POST /api/settings HTTP/1.1\r\n" + api + "Content-Length: 1000\r\n\r\n" + std::string(1000, ' ');
  r.big_header = "GET /api/state HTTP/1.1\r\n" + api + "X-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n";
  r.big_body = "POST /api/settings HTTP/1.1\r\n" + api + "Content-Length: 10485760\r\n\r\n" + std::string(10 << 20, 'b');
  return r;
}

// One abusing client: a connection, what it sends and how fast, and what it heard.
struct Abuser {
  Kind kind;
  int fd = -1;
  const std::string* request = nullptr;
  std::size_t sent = 0;
  bool slow = false;  // a byte a second
  bool silent = false;
  Clock::time_point opened, next_byte;
  std::string first_line;
};

struct AbuseFigures {
  std::map<Kind, std::map<int, int>> answers;  // kind -> status (0: closed without one) -> count
  milliseconds longest_connection{0};
};

// Keeps every abuser connected until `stop`, each opening a new connection when the server ends
// its last one. At `stop` the open ones are left as they are (the caller closes them later), so
// that the server must end what they hold by itself.
class AbuseRun {
 public:
  AbuseRun(int port, const Requests& r) : port_(port) {
    int flood = 0, malformed = 0;
    for (const auto& [kind, count] : kMix)
      for (int i = 0; i < count; ++i) {
        Abuser a;
        a.kind = kind;
        a.request = kind == Kind::Flood       ? &r.flood[flood++ % r.flood.size()]
                    : kind == Kind::Malformed ? &r.malformed[malformed++ % r.malformed.size()]
                    : kind == Kind::SlowHead  ? &r.slow_head
                    : kind == Kind::SlowBody  ? &r.slow_body
                    : kind == Kind::BigHeader ? &r.big_header
                    : kind == Kind::BigBody   ? &r.big_body
                                              : &r.slow_head;
        a.silent = kind == Kind::Silent;
        abusers_.push_back(a);
      }
  }
  ~AbuseRun() {
    for (Abuser& a : abusers_)
      if (a.fd >= 0) ::close(a.fd);
  }

  AbuseFigures run(Clock::time_point stop) {
    for (Abuser& a : abusers_) open(a);
    std::vector<pollfd> polls(abusers_.size());
    while (Clock::now() < stop) {
      for (std::size_t i = 0; i < abusers_.size(); ++i) {
        const Abuser& a = abusers_[i];
        const bool sending = !a.silent && a.sent < a.request->size() && (!a.slow || Clock::now() >= a.next_byte);
        polls[i] = {a.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
      }
      ::poll(polls.data(), polls.size(), 20);
      for (std::size_t i = 0; i < abusers_.size(); ++i) {
        Abuser& a = abusers_[i];
        if (polls[i].revents & POLLOUT) send_some(a);
        if (polls[i].revents & (POLLIN | POLLHUP | POLLERR) && !receive_some(a)) {
          finish(a);
          open(a);
        }
      }
    }
    return figures_;
  }

 private:
  void open(Abuser& a) {
    a.fd = test::connect_loopback(port_);
    a.sent = 0;
    a.slow = a.kind == Kind::SlowHead;
    a.opened = a.next_byte = Clock::now();
    a.first_line.clear();
  }

  void send_some(Abuser& a) {
    // The slow body sender sends its head at once, then its body a byte a second.
    const std::size_t head_end = a.request->find("\r\n\r\n") + 4;
    const std::size_t until = a.kind == Kind::SlowBody && a.sent < head_end ? head_end : a.request->size();
    const std::size_t size = a.slow ? 1 : std::min<std::size_t>(65536, until - a.sent);
    const ssize_t n = ::send(a.fd, a.request->data() + a.sent, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    a.sent += static_cast<std::size_t>(n);
    a.next_byte = Clock::now() + std::chrono::seconds(1);
    if (a.kind == Kind::SlowBody) a.slow = a.sent >= head_end;
    // Malformed requests end with the client's side closed, so a server waiting for more sees it.
    if (a.kind == Kind::Malformed && a.sent == a.request->size()) ::shutdown(a.fd, SHUT_WR);
  }

  // False once the server has closed the connection.
  bool receive_some(Abuser& a) {
    char buffer[65536];
    const ssize_t n = ::recv(a.fd, buffer, sizeof buffer, 0);
    if (n > 0 && a.first_line.size() < 12) a.first_line.append(buffer, std::min<std::size_t>(n, 12));
    return n > 0;
  }

  void finish(Abuser& a) {
    ::close(a.fd);
    a.fd = -1;
    const auto lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - a.opened);
    figures_.longest_connection = std::max(figures_.longest_connection, lasted);
    const int status = a.first_line.starts_with("HTTP/1.1 ") && a.first_line.size() >= 12
                           ? std::atoi(a.first_line.substr(9, 3).c_str())
                           : 0;
    ++figures_.answers[a.kind][status];
  }

  int port_;
  std::vector<Abuser> abusers_;
  AbuseFigures figures_;
};

class AbuseDrill : public test::Sandbox {};

TEST_F(AbuseDrill, ThePageKeepsAnsweringWhileTheServerIsAbused) {
  test::RunningApp app({"--background"}, root_ / "app.out");
  ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
  // 500 connections here and the probe's; the program keeps its own limits.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string probe = fmt::format(
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\nX-LK-Token: {1}\r\n\r\n",
      app.port(), app.token());
  ASSERT_EQ(test::raw_exchange(app.port(), probe, milliseconds(5000)).status(), 200);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int idle_threads = thread_count(app.pid());
  const double rss_before = status_mb(app.pid(), "VmRSS:");

  const auto abuse_time = std::chrono::seconds(test::full_drills() ? 120 : 12);
  const auto stop = Clock::now() + abuse_time;
  std::atomic<bool> probing = true;
  std::vector<test::RawAnswer> probes;
  std::thread prober([&] {
    while (probing) {
      probes.push_back(test::raw_exchange(app.port(), probe, milliseconds(5000)));
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  int peak_threads = idle_threads;
  double peak_rss = rss_before;
  std::thread sampler([&] {
    while (Clock::now() < stop) {
      peak_threads = std::max(peak_threads, thread_count(app.pid()));
      peak_rss = std::max(peak_rss, status_mb(app.pid(), "VmRSS:"));
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  const Requests requests = requests_for(app.port(), app.token());
  AbuseRun abuse(app.port(), requests);
  const AbuseFigures figures = abuse.run(stop);
  probing = false;
  prober.join();
  sampler.join();

  // The abusers still connected stay so; the server alone must end what they hold.
  const auto abuse_end = Clock::now();
  const bool settled = test::wait_until([&] { return thread_count(app.pid()) <= idle_threads; }, 12);
  const auto settle = std::chrono::duration_cast<milliseconds>(Clock::now() - abuse_end);
  const double peak_hwm = status_mb(app.pid(), "VmHWM:");

  milliseconds worst{0};
  int failed = 0;
  for (const auto& p : probes) {
    worst = std::max(worst, p.took);
    failed += p.status() != 200 || !p.body().starts_with("{\"settings\":");
  }
  std::printf("abuse for %lld s: %zu probes of /api/state, worst %lld ms, %d failed\n",
              static_cast<long long>(abuse_time.count()), probes.size(), static_cast<long long>(worst.count()), failed);
  std::printf("resident memory %.1f MB before, peak %.1f MB sampled, high-water mark %.1f MB (limit %.0f MB)\n",
              rss_before, peak_rss, peak_hwm, kMaxResidentMb);
  std::printf("threads: %d idle, %d at most, back to idle %lld ms after the abuse stopped\n", idle_threads,
              peak_threads, static_cast<long long>(settle.count()));
  std::printf("longest connection held by the server: %lld ms\n",
              static_cast<long long>(figures.longest_connection.count()));
  for (const auto& [kind, statuses] : figures.answers) {
    std::string line;
    for (const auto& [status, count] : statuses) line += fmt::format(" {}x{}", count, status ? std::to_string(status) : "closed");
    std::printf("  %-24s%s\n", kKindNames[static_cast<int>(kind)], line.c_str());
  }

  EXPECT_GT(probes.size(), 10u);
  EXPECT_EQ(failed, 0);
  EXPECT_LT(worst, milliseconds(1000));
  EXPECT_LT(peak_hwm, kMaxResidentMb);
  EXPECT_TRUE(settled) << thread_count(app.pid()) << " threads, " << idle_threads << " when idle";
  // Scheduling on a busy machine may add a moment to a thread's end.
  EXPECT_LE(settle, std::chrono::duration_cast<milliseconds>(kReadTimeout + milliseconds(500)));
  EXPECT_LE(figures.longest_connection, std::chrono::duration_cast<milliseconds>(kReadTimeout + milliseconds(500)));
  EXPECT_TRUE(figures.answers.contains(Kind::BigHeader) && figures.answers.at(Kind::BigHeader).contains(431))
      << "a 1 MiB header is answered";
  EXPECT_EQ(test::raw_exchange(app.port(), probe, milliseconds(5000)).status(), 200) << "the server survived";
}

}  // namespace
}  // namespace lk
