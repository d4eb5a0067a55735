#include "ui/server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "build_config.h"
#include "core/ascii.h"
#include "core/encoding.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/life.h"
#include "platform/primitives.h"
#include "platform/programs.h"
#include "platform/sockets.h"
#include "ui/assets.h"
#include "ui/connections.h"
#include "ui/open.h"
#include "ui/routes.h"

namespace lk {
namespace {

constexpr std::size_t kMaxBodyBytes = 262144;

const httplib::Headers& headers_on_every_answer() {
  static const httplib::Headers headers = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  };
  return headers;
}

Result<std::string> make_token() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = platform::random_bytes(bytes); !drawn) return fail(fmt::format("no secret token: {}", drawn.error()));
  return hex_lower(bytes);
}

// Every byte is compared even after a difference, so the time taken does not tell how much
// of a guessed token was right. The length is no secret.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Answers go out as they are. Given a body, the library compresses it for any client that
// accepts that (with Brotli at its slowest setting): on loopback that only costs time, about a
// third of a second per MB of pulls. A body of known length from a content provider it sends
// untouched. Refusals, a few bytes each, stay plain bodies: the error handler below tells the
// library's own answers by their empty body. `after` runs once the answer has been written, or
// could not be.
void answer(httplib::Response& res, int status, std::string body, const std::string& content_type,
            std::function<void()> after = {}) {
  res.status = status;
  if (body.empty() || status >= 400) {  // a provider of nothing would be sent without a length
    res.set_content(body, content_type);
    if (after) after();
    return;
  }
  // The library lets go of a content provider once the answer has been written.
  auto text = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(
      text->size(), content_type,
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      },
      [after = std::move(after)](bool) {
        if (after) after();
      });
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
  answer(res, status, text, "text/plain");
}

void answer_json(httplib::Response& res, int status, const OrderedJson& value, std::function<void()> after = {}) {
  answer(res, status, dump_compact(value), "application/json", std::move(after));
}

// httplib's reading and answering of one request, over a connection the gate has accepted.
class RequestStreamAdapter : public httplib::Stream {
 public:
  explicit RequestStreamAdapter(RequestStream& stream) : stream_(stream) {}
  bool is_readable() const override { return stream_.wait_readable(); }
  bool is_writable() const override { return stream_.wait_writable(); }
  ssize_t read(char* ptr, size_t size) override { return stream_.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return stream_.write(ptr, size); }
  // Every peer is on this PC; no route asks who it is.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return static_cast<socket_t>(stream_.socket()); }

 private:
  RequestStream& stream_;
};

// The library's request handling without its own listening and threads, which the gate
// replaces.
class HttpHandling : public httplib::Server {
 public:
  // The library writes no answer from a content provider while it believes it has no
  // listening socket.
  void listening_on(platform::SocketHandle listener) { svr_sock_ = static_cast<socket_t>(listener); }

  void serve(RequestStream& stream) {
    RequestStreamAdapter adapter(stream);
    bool closed = false;
    process_request(adapter, /*close_connection=*/true, closed, nullptr);
  }
};

std::string header_lines(const httplib::Headers& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) lines += fmt::format("{}: {}\r\n", name, value);
  return lines;
}

class UiServer {
 public:
  UiServer(std::shared_ptr<AppContext> ctx, std::string token) : ctx_(std::move(ctx)), token_(std::move(token)) {
    http_.set_default_headers(headers_on_every_answer());
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return before_body(req, res) ? httplib::Server::HandlerResponse::Handled
                                   : httplib::Server::HandlerResponse::Unhandled;
    });
    const auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& read) { answer_with_body(req, res, read); };
    http_.Post(".*", with_body);
    http_.Put(".*", with_body);
    http_.Patch(".*", with_body);
    http_.Delete(".*", with_body);
    // Left to the library, an exception's text would go out in a header of the answer.
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      answer_text(res, 500, "server error");
    });
    // Answers the library makes itself (a malformed request line) still say what they are.
    http_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      res.set_content("bad request", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }));
  }

  Result<std::uint16_t> bind() {
    auto listener = platform::listen_on_loopback();
    if (!listener) return fail(listener.error());
    port_ = listener->port;
    http_.listening_on(listener->socket);
    gate_ = std::make_unique<ConnectionGate>(*listener, header_lines(headers_on_every_answer()),
                                             [this](RequestStream& stream) { http_.serve(stream); });
    return port_;
  }

  [[noreturn]] void serve() {
    platform::name_this_thread("ui");
    gate_->run();
  }

  const std::string& token() const { return token_; }

 private:
  bool host_allowed(const httplib::Request& req) const {
    if (!req.has_header("Host")) return false;
    const std::string host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
  }

  bool api_allowed(const httplib::Request& req) const {
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != fmt::format("http://127.0.0.1:{}", port_) && origin != fmt::format("http://localhost:{}", port_))
        return false;
    }
    return req.has_header("X-LK-Token") && same_token(req.get_header_value("X-LK-Token"), token_);
  }

  // Everything that does not need the body. True when the request has been answered; false
  // leaves a request with a body to the handlers that read it.
  bool before_body(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      answer_text(res, 421, "wrong host");
      return true;
    }
    const std::string_view path = path_of(req.target);
    if (auto asset = find_asset(path)) {
      answer(res, 200, std::string(asset->bytes), std::string(asset->content_type));
      return true;
    }
    if (!path.starts_with("/api/")) {
      answer_text(res, 404, "not found");
      return true;
    }
    if (!api_allowed(req)) {
      answer_json(res, 403, OrderedJson{{"error", "forbidden"}});
      return true;
    }
    if (carries_body(req)) return false;
    answer_route(req.method, path, Json(), res);
    return true;
  }

  // Only these methods reach the body-reading handlers; a body on any other is not read.
  static bool carries_body(const httplib::Request& req) {
    if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" && req.method != "DELETE") return false;
    if (ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos) return true;
    return req.get_header_value<std::uint64_t>("Content-Length") > 0;
  }

  void answer_with_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    // What lies beyond the limit is read and dropped rather than left unread: a connection
    // closed with unread data is reset, and the client might lose the answer.
    const auto keep = [&](const char* data, std::size_t size) {
      if (body.size() < kMaxBodyBytes) body.append(data, std::min(size, kMaxBodyBytes - body.size()));
      return true;
    };
    // A multipart body is no JSON: it is only read to its end, through the reader the library
    // insists on for it, and counts as null.
    const bool whole = req.is_multipart_form_data()
                           ? read([](const httplib::MultipartFormData&) { return true; },
                                  [](const char*, std::size_t) { return true; })
                           : read(keep);
    // A body cut off (the client gave up, its time ran out, broken chunks) is no request to run.
    if (!whole) return answer_text(res, 400, "bad request");
    auto parsed = parse_json_strict(body);
    answer_route(req.method, path_of(req.target), parsed ? std::move(*parsed) : Json(), res);
  }

  void answer_route(const std::string& method, std::string_view path, const Json& body, httplib::Response& res) {
    auto routed = dispatch_route(*ctx_, method, path, body);
    if (!routed) return answer_json(res, 400, OrderedJson{{"error", routed.error()}});
    answer_json(res, 200, routed->value, std::move(routed->after_sending));
  }

  std::shared_ptr<AppContext> ctx_;
  std::string token_;
  std::uint16_t port_ = 0;
  HttpHandling http_;
  std::unique_ptr<ConnectionGate> gate_;
};

// Other copies of the program find this one here. The token lets them in, so only the user may
// read the file.
void write_control_file(std::uint16_t port, const std::string& token) {
  OrderedJson control = OrderedJson::object();
  control["pid"] = platform::current_process_id();
  control["port"] = port;
  control["token"] = token;
  control["version"] = build::kVersion;
  create_home_dir();
  if (auto written = platform::replace_file(home_file("control.json"), dump_pretty(control) + "\n",
                                            platform::FileAccess::OwnerOnly);
      !written)
    log_warn("control.json: {}", written.error());
}

}  // namespace

Result<std::uint16_t> start_ui_server(std::shared_ptr<AppContext> ctx) {
  auto token = make_token();
  if (!token) return fail(token.error());
  auto server = std::make_shared<UiServer>(ctx, std::move(*token));
  auto port = server->bind();
  if (!port) return port;
  write_control_file(*port, server->token());
  remove_page_openers();
  ctx->page_address.set(fmt::format("http://127.0.0.1:{}/#t={}&p=", *port, server->token()));
  try {
    std::thread([server] { server->serve(); }).detach();
  } catch (const std::system_error& e) {
    ctx->page_address.set(std::nullopt);
    return fail(e.what());
  }
  return *port;
}

}  // namespace lk
