// An HTTP/1.1 client with TLS: libcurl here, WinHTTP on Windows. It moves bytes and nothing
// more; what an answer means is the caller's business (see site/api.h).
//
// Contract of every backend:
// - redirects are never followed; a 3xx comes back as an ordinary answer;
// - every status, 4xx and 5xx included, is an answer with its headers and body;
// - plain http is refused (as a transport error) unless the request allows it;
// - the system's proxy settings apply, but never to 127.0.0.1 or localhost;
// - reading the body stops after `max_body_bytes`: a longer body gives its first
//   `max_body_bytes` bytes, marked as cut; a body that broke off gives no body. Either way the
//   status and headers that arrived still make an answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lk::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent as given, in order
  std::string body;     // sent when the method is not GET
  std::string user_agent;
  bool allow_plain_http = false;
  std::chrono::seconds total_timeout{90};
  std::chrono::seconds connect_timeout{15};
  std::size_t max_body_bytes = 1048576;
  std::function<void(std::uint64_t received)> on_body;  // the body's bytes so far, after each piece
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;              // of the final answer, names as the server sent them
  std::optional<std::string> body;  // nothing when it broke off
  bool body_cut = false;            // the body was longer than the limit: `body` is its start
};

// One connection-keeping client. Not thread-safe: one thread uses it at a time.
class HttpAgent {
 public:
  virtual ~HttpAgent() = default;
  // The answer, or the transport's error text when none arrived (name lookup, connect, TLS,
  // time-out, a refused scheme).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpAgent> make_http_agent();

}  // namespace lk::platform
