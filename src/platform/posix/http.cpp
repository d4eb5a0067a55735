#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "platform/http.h"
#include "platform/posix/ca_certificates.h"

namespace lk::platform {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse response;
  std::string body;
  std::size_t max_body = 0;
  bool overflow = false;
  const std::function<void(std::uint64_t)>* on_body = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->body.append(data, t->max_body - t->body.size());
    t->overflow = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  if (*t->on_body) (*t->on_body)(t->body.size());
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new (final or interim) answer begins
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

class CurlAgent final : public HttpAgent {
 public:
  CurlAgent() {
    global_init_once();
    curl_ = curl_easy_init();
  }
  ~CurlAgent() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (curl_ == nullptr) return fail("the HTTP library could not start");
    // The program carries its own TLS library, which knows no distribution's certificates.
    posix::CaCertificates ca;
    if (!request.url.starts_with("http://")) {
      auto found = posix::find_system_ca_certificates();
      if (!found) return fail(found.error());
      ca = std::move(*found);
    }
    // Reset keeps the connection and name caches, so the site's connection is reused.
    curl_easy_reset(curl_);

    Transfer t;
    t.max_body = request.max_body_bytes;
    t.on_body = &request.on_body;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip

    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    if (!ca.file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca.file.c_str());
    if (!ca.folder.empty()) curl_easy_setopt(curl_, CURLOPT_CAPATH, ca.folder.c_str());
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, request.allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count() * 1000));
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count() * 1000));
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &t);
    if (request.method == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
    }

    const CURLcode code = curl_easy_perform(curl_);
    curl_slist_free_all(headers);

    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // Once a status line has arrived the site has answered, even when its body broke off.
    if (status > 0 && status <= 0xFFFF) {
      t.response.status = static_cast<std::uint16_t>(status);
      if (t.overflow) {
        t.response.body = std::move(t.body);
        t.response.body_cut = true;
      } else if (code == CURLE_OK) {
        t.response.body = std::move(t.body);
      }
      return std::move(t.response);
    }
    if (error_text[0] != '\0') return fail(error_text);
    return fail(curl_easy_strerror(code));
  }

 private:
  CURL* curl_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpAgent> make_http_agent() { return std::make_unique<CurlAgent>(); }

}  // namespace lk::platform
