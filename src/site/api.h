// The website client: the one way the program talks to the guild website. It fixes the base
// address, the transport options, the user agent and the bearer header, reads every answer
// the same way and turns refusals into ApiError values whose texts the user sees.
//
// No call here retries or logs; the caller decides what a failure means (back-off for
// uploads, throttling for reports). A SiteClient is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_io.h"
#include "core/state.h"
#include "core/settings.h"
#include "platform/http.h"

namespace lk {

// What a failed call means for the caller. Each kind displays as one line for the user; the
// page looks for the words "key" + "not accepted" and "can't reach" in them, so keep them.
struct ApiError {
  struct Unreachable {  // no answer at all
    std::string site;
    std::string error;
  };
  struct KeyRefused {  // 401
    std::string text;
  };
  struct Refused {  // the site said no to this request
    std::uint16_t status = 0;
    std::string code;
    std::string message;
  };
  struct Busy {  // 408, 429, 5xx: try again later
    std::uint16_t status = 0;
    std::uint64_t retry_after_s = 0;
    std::string message;
  };

  std::variant<Unreachable, KeyRefused, Refused, Busy> kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  std::string display() const;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// One read answer: the status and the body as JSON (null when it was not JSON).
struct SiteAnswer {
  std::uint16_t status = 0;
  Json body;
};

inline constexpr std::size_t kMaxAnswerBytes = 1048576;

// Reads status, Retry-After and body. A Retry-After of whole seconds is folded into the
// body's error object (a value the site put there itself wins); a body that is missing, too
// long or not JSON becomes null.
SiteAnswer read_answer(const platform::HttpResponse& response);

// The error for a status the caller does not take as success.
ApiError error_from_answer(std::uint16_t status, const Json& body);

// The seconds of a Retry-After header value, or nothing when it is not a plain count.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

struct SiteRequest {
  std::string method = "GET";
  std::string path;                  // begins with "/"
  std::optional<std::string> key;    // the upload key, sent as a bearer token
  platform::HttpHeaders headers;     // more headers, e.g. Content-Type
  std::string body;
};

class SiteClient {
 public:
  // Never fails; `api_base` may end in slashes. The agent defaults to the system's client.
  explicit SiteClient(std::string_view api_base, std::unique_ptr<platform::HttpAgent> agent = nullptr);

  const std::string& base() const { return base_; }
  // The website's host, as user-facing texts name it.
  const std::string& site() const { return site_; }

  // Sends the request and reads the answer, whatever its status. Unreachable when no answer
  // arrived, and for a plain-http base that is not this computer's loopback address.
  ApiResult<SiteAnswer> send(const SiteRequest& request);

  ApiResult<SiteAnswer> get(std::string_view path, std::string_view key);
  ApiResult<SiteAnswer> post_json(std::string_view path, std::string_view key, const Json& body);

  // A release file: GET of a full address, without a key, reading at most `max_body_bytes`.
  // The body (a longer one cut after `max_body_bytes`), or nothing when it broke off; a status
  // other than 200 is its error. The caller checks that the address lies under the site's
  // downloads.
  ApiResult<std::optional<std::string>> fetch_file(const std::string& url, std::size_t max_body_bytes,
                                                   std::function<void(std::uint64_t received)> on_body = {});

 private:
  std::optional<ApiError> refused_scheme() const;

  std::string base_;
  std::string site_;
  bool plain_http_allowed_ = false;
  std::unique_ptr<platform::HttpAgent> agent_;
};

// The account the key belongs to, read leniently (missing or mistyped members stay empty).
ApiResult<WhoAmI> get_whoami(SiteClient& client, std::string_view key);
WhoAmI whoami_from_answer(const Json& body);

// Tells the website the automatic-updates choice; the site settings' new revision.
ApiResult<std::int64_t> set_app_auto_update(SiteClient& client, std::string_view key, bool on);

// The account's settings; a body that does not read as settings is refused as bad_settings.
ApiResult<SiteSettings> get_site_settings(SiteClient& client, std::string_view key);
// Tells the website which settings revision this PC applied.
ApiResult<void> confirm_site_settings(SiteClient& client, std::string_view key, std::int64_t rev);

// The talent plans the player set to In game, as the website sent them.
ApiResult<Json> get_talent_plans(SiteClient& client, std::string_view key);
ApiResult<void> confirm_talent_plans(SiteClient& client, std::string_view key, std::int64_t rev);

// Reports the installed addons (the record the addon manager builds).
ApiResult<void> report_installed(SiteClient& client, std::string_view key, const Json& installed);

}  // namespace lk
