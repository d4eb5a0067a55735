// Arbitrary bytes as what a client sends to the local page server: the gate's reading of the
// request head (complete, too large or still incomplete, and whether a body follows), then
// the HTTP library's parsing of the same bytes as a request thread would get them.
#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ui/connections.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

// The received bytes, then end of stream; answers go nowhere.
class MemoryStream final : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}
  bool is_readable() const override { return at_ < bytes_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

class Parsing : public httplib::Server {
 public:
  Parsing() {
    Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Host"), "text/plain");
    });
    Post(".*", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  }
  void feed(std::string_view bytes) {
    MemoryStream stream(bytes);
    bool closed = false;
    process_request(stream, /*close_connection=*/true, closed, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const lk::HeadCheck head = lk::check_head(received);
  const std::size_t end = received.find("\r\n\r\n");
  if (head.state == lk::HeadState::Complete) {
    check(end != std::string_view::npos, "a complete head ends in an empty line");
    check(end + 2 <= lk::connection_limits::kMaxHeadBytes, "a complete head is within the byte limit");
  }
  if (head.state == lk::HeadState::Incomplete)
    check(end == std::string_view::npos && size <= lk::connection_limits::kMaxHeadBytes,
          "an incomplete head has no end yet and is within the limit");
  if (head.state != lk::HeadState::Complete) return 0;

  static Parsing parsing;
  parsing.feed(received);
  return 0;
}
