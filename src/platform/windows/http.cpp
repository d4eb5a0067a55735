// The website client's transport through WinHTTP. One session per agent keeps connections
// alive between requests.
#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "platform/http.h"

namespace lk::platform {
namespace {

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(InternetHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    if (this != &o) {
      if (h_ != nullptr) WinHttpCloseHandle(h_);
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error(DWORD code) { return win::error_text(code, GetModuleHandleW(L"winhttp.dll")); }

std::unexpected<std::string> fail_winhttp() { return fail(winhttp_error(GetLastError())); }

// A refused certificate is named in the error, so a user behind a filtering proxy or with a
// wrong clock can tell whose certificate it was.
std::unexpected<std::string> fail_request(HINTERNET request) {
  const DWORD code = GetLastError();
  std::string text = winhttp_error(code);
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (code == ERROR_WINHTTP_SECURE_FAILURE &&
      WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) && certificate != nullptr) {
    wchar_t name[256];
    if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) > 1)
      text += " (certificate of " + win::narrow(name) + ")";
    CertFreeCertificateContext(certificate);
  }
  return fail(text);
}

bool is_loopback_host(std::wstring_view host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

// The raw header block "Name: value\r\n..." of the final answer as pairs.
HttpHeaders parse_headers(std::wstring_view raw) {
  HttpHeaders out;
  bool status_line = true;
  while (!raw.empty()) {
    auto end = raw.find(L"\r\n");
    std::wstring_view line = raw.substr(0, end);
    raw = end == std::wstring_view::npos ? std::wstring_view() : raw.substr(end + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    auto colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    auto trim = [](std::wstring_view s) {
      while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
      return s;
    };
    out.emplace_back(win::narrow(trim(line.substr(0, colon))), win::narrow(trim(line.substr(colon + 1))));
  }
  return out;
}

// How long the next receive may wait, and the answer's head as a whole may take.
bool set_waits(HINTERNET request, int ms) {
  DWORD value = static_cast<DWORD>(ms);
  return WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
}

class WinHttpAgent final : public HttpAgent {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    const std::wstring url = win::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail("not a web address: " + request.url);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && !request.allow_plain_http) return fail("plain http is not allowed: " + request.url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    HINTERNET session = session_for(request, is_loopback_host(host));
    if (session == nullptr) return fail_winhttp();
    // WinHTTP's time-outs hold for one step each (a name lookup, a connect, one send or
    // receive). The whole request has one time limit, so every step gets only what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    const auto left_ms = [deadline] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
    };
    const int connect_ms = static_cast<int>(std::chrono::milliseconds(request.connect_timeout).count());

    InternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) return fail_winhttp();
    InternetHandle req(WinHttpOpenRequest(connection.get(), win::widen(request.method).c_str(), path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail_winhttp();
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += win::widen(name + ": " + value + "\r\n");
    const bool has_body = request.method != "GET" && !request.body.empty();
    const int first_ms = left_ms();
    WinHttpSetTimeouts(req.get(), std::min(connect_ms, first_ms), std::min(connect_ms, first_ms), first_ms, first_ms);
    if (!WinHttpSendRequest(req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            has_body ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                            has_body ? static_cast<DWORD>(request.body.size()) : 0,
                            has_body ? static_cast<DWORD>(request.body.size()) : 0, 0) ||
        !set_waits(req.get(), left_ms()) || !WinHttpReceiveResponse(req.get(), nullptr))
      return fail_request(req.get());

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail_winhttp();
    response.status = static_cast<std::uint16_t>(status);
    DWORD raw_size = 0;
    WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &raw_size,
                        WINHTTP_NO_HEADER_INDEX);
    if (raw_size > 0) {
      std::wstring raw(raw_size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                              &raw_size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(raw_size / sizeof(wchar_t));
        response.headers = parse_headers(raw);
      }
    }

    // Once the status has arrived the site has answered, even when its body breaks off.
    std::string body;
    char buf[16384];
    for (;;) {
      if (std::chrono::steady_clock::now() >= deadline || !set_waits(req.get(), left_ms())) return response;
      DWORD got = 0;
      if (!WinHttpReadData(req.get(), buf, sizeof buf, &got)) return response;
      if (got == 0) break;
      if (body.size() + got > request.max_body_bytes) {
        body.append(buf, request.max_body_bytes - body.size());
        response.body = std::move(body);
        response.body_cut = true;
        return response;
      }
      body.append(buf, got);
      if (request.on_body) request.on_body(body.size());
    }
    response.body = std::move(body);
    return response;
  }

 private:
  // Loopback addresses never go through a proxy; everything else follows the system's settings.
  HINTERNET session_for(const HttpRequest& request, bool loopback) {
    if (agent_name_ != request.user_agent) {
      agent_name_ = request.user_agent;
      direct_ = InternetHandle();
      proxied_ = InternetHandle();
    }
    InternetHandle& session = loopback ? direct_ : proxied_;
    if (session) return session.get();
    const std::wstring agent = win::widen(request.user_agent);
    session = InternetHandle(WinHttpOpen(
        agent.c_str(), loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session && !loopback)  // systems before Windows 8.1 know only the default proxy
      session = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    return session.get();
  }

  std::string agent_name_;
  InternetHandle direct_, proxied_;
};

}  // namespace

std::unique_ptr<HttpAgent> make_http_agent() { return std::make_unique<WinHttpAgent>(); }

}  // namespace lk::platform
