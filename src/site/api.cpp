#include "site/api.h"

#include <fmt/format.h>

#include "build_config.h"
#include "core/json_fields.h"
#include "core/settings.h"

namespace lk {
namespace {

constexpr std::uint64_t kDefaultRetry429 = 120;
constexpr std::uint64_t kDefaultRetry5xx = 300;
constexpr std::uint64_t kDefaultRetry408 = 60;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A plain-http base is this computer's own address with only a port after it.
bool is_loopback_base(std::string_view base) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!base.starts_with(prefix)) continue;
    std::string_view port = base.substr(prefix.size());
    return port.find_first_of("/@") == std::string_view::npos;
  }
  return false;
}

bool is_https(std::string_view base) {
  return base.size() >= 8 && equals_ignoring_case(base.substr(0, 8), "https://");
}

struct ErrorBody {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> retry_after_s;
};

ErrorBody read_error_body(const Json& body) {
  ErrorBody out;
  if (!body.is_object()) return out;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return out;
  if (auto code = error->find("code"); code != error->end() && code->is_string()) out.code = code->get<std::string>();
  if (auto message = error->find("message"); message != error->end() && message->is_string())
    out.message = message->get<std::string>();
  if (auto retry = error->find("retry_after_s"); retry != error->end()) out.retry_after_s = json_to_u64(*retry);
  return out;
}

std::string text_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text_member(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it != body.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

bool bool_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string ApiError::display() const {
  struct Visitor {
    std::string operator()(const Unreachable& e) const { return fmt::format("can't reach {} ({})", e.site, e.error); }
    std::string operator()(const KeyRefused& e) const { return fmt::format("upload key not accepted ({})", e.text); }
    std::string operator()(const Refused& e) const {
      return fmt::format("refused {} {}: {}", e.status, e.code, e.message);
    }
    std::string operator()(const Busy& e) const {
      return fmt::format("busy {}, retry in {}s: {}", e.status, e.retry_after_s, e.message);
    }
  };
  return std::visit(Visitor{}, kind);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

SiteAnswer read_answer(const platform::HttpResponse& response) {
  std::optional<std::uint64_t> retry_after;
  for (const auto& [name, value] : response.headers) {
    if (equals_ignoring_case(name, "retry-after")) {
      retry_after = parse_retry_after(value);
      break;
    }
  }

  SiteAnswer answer{response.status, nullptr};
  if (response.body && !response.body_cut && response.body->size() <= kMaxAnswerBytes) {
    answer.body = Json::parse(*response.body, nullptr, /*allow_exceptions=*/false);
    if (answer.body.is_discarded()) answer.body = nullptr;
  }

  if (retry_after) {
    Json& body = answer.body;
    if (!body.is_object()) {
      body = Json{{"error", {{"code", ""}, {"message", ""}, {"retry_after_s", *retry_after}}}};
    } else if (auto error = body.find("error"); error != body.end() && error->is_object()) {
      auto seconds = error->find("retry_after_s");
      if (seconds == error->end() || seconds->is_null()) (*error)["retry_after_s"] = *retry_after;
    }
  }
  return answer;
}

ApiError error_from_answer(std::uint16_t status, const Json& body) {
  ErrorBody e = read_error_body(body);
  if (status == 401) return {ApiError::KeyRefused{e.message.empty() ? e.code : e.message}};
  if (status == 429) return {ApiError::Busy{status, e.retry_after_s.value_or(kDefaultRetry429), e.message}};
  if (status >= 500) return {ApiError::Busy{status, e.retry_after_s.value_or(kDefaultRetry5xx), e.message}};
  if (status == 408) return {ApiError::Busy{status, e.retry_after_s.value_or(kDefaultRetry408), e.message}};
  std::string code = e.code.empty() ? fmt::format("http_{}", status) : e.code;
  return {ApiError::Refused{status, std::move(code), e.message}};
}

SiteClient::SiteClient(std::string_view api_base, std::unique_ptr<platform::HttpAgent> agent)
    : agent_(agent ? std::move(agent) : platform::make_http_agent()) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  base_ = std::string(api_base);
  site_ = site_host(base_);
  plain_http_allowed_ = is_loopback_base(base_);
}

namespace {

platform::HttpRequest request_to(std::string url, bool plain_http_allowed) {
  platform::HttpRequest http;
  http.url = std::move(url);
  http.user_agent = fmt::format("Larkspur/{}", build::kVersion);
  http.allow_plain_http = plain_http_allowed;
  return http;
}

}  // namespace

std::optional<ApiError> SiteClient::refused_scheme() const {
  if (plain_http_allowed_ || is_https(base_)) return std::nullopt;
  return ApiError{ApiError::Unreachable{site_, "only https is allowed, except for http://127.0.0.1:PORT and http://localhost:PORT"}};
}

ApiResult<SiteAnswer> SiteClient::send(const SiteRequest& request) {
  if (auto refused = refused_scheme()) return std::unexpected(*refused);

  platform::HttpRequest http = request_to(fmt::format("{}{}", base_, request.path), plain_http_allowed_);
  http.method = request.method;
  if (request.key) http.headers.emplace_back("Authorization", fmt::format("Bearer {}", *request.key));
  http.headers.insert(http.headers.end(), request.headers.begin(), request.headers.end());
  http.body = request.body;
  http.max_body_bytes = kMaxAnswerBytes;

  auto response = agent_->send(http);
  if (!response) return std::unexpected(ApiError{ApiError::Unreachable{site_, response.error()}});
  return read_answer(*response);
}

ApiResult<std::optional<std::string>> SiteClient::fetch_file(const std::string& url, std::size_t max_body_bytes,
                                                             std::function<void(std::uint64_t received)> on_body) {
  if (auto refused = refused_scheme()) return std::unexpected(*refused);
  platform::HttpRequest http = request_to(url, plain_http_allowed_);
  http.max_body_bytes = max_body_bytes;
  http.on_body = std::move(on_body);
  auto response = agent_->send(http);
  if (!response) return std::unexpected(ApiError{ApiError::Unreachable{site_, response.error()}});
  if (response->status != 200) {
    const SiteAnswer answer = read_answer(*response);
    return std::unexpected(error_from_answer(answer.status, answer.body));
  }
  return std::move(response->body);
}

ApiResult<SiteAnswer> SiteClient::get(std::string_view path, std::string_view key) {
  return send({.method = "GET", .path = std::string(path), .key = std::string(key), .headers = {}, .body = {}});
}

ApiResult<SiteAnswer> SiteClient::post_json(std::string_view path, std::string_view key, const Json& body) {
  return send({.method = "POST",
               .path = std::string(path),
               .key = std::string(key),
               .headers = {{"Content-Type", "application/json"}},
               .body = dump_compact(body)});
}

WhoAmI whoami_from_answer(const Json& body) {
  WhoAmI w;
  if (!body.is_object()) return w;
  w.discord_id = text_member(body, "discord_id");
  w.name = text_member(body, "name");
  w.officer = bool_member(body, "officer");
  w.member = bool_member(body, "member");
  w.profile_url = optional_text_member(body, "profile_url");
  w.key_id = optional_text_member(body, "key_id");
  return w;
}

namespace {

// The body of an answer with status 200; any other status is the call's error.
ApiResult<Json> ok_body(ApiResult<SiteAnswer> answer) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return std::unexpected(error_from_answer(answer->status, answer->body));
  return std::move(answer->body);
}

}  // namespace

ApiResult<WhoAmI> get_whoami(SiteClient& client, std::string_view key) {
  auto body = ok_body(client.get("/api/upload/whoami", key));
  if (!body) return std::unexpected(body.error());
  return whoami_from_answer(*body);
}

ApiResult<std::int64_t> set_app_auto_update(SiteClient& client, std::string_view key, bool on) {
  auto body = ok_body(client.post_json("/api/upload/settings/app", key, Json{{"auto_update", on}}));
  if (!body) return std::unexpected(body.error());
  if (!body->is_object()) return 0;
  auto rev = body->find("rev");
  return rev == body->end() ? 0 : json_to_i64(*rev).value_or(0);
}

namespace {

ApiResult<void> post_applied(SiteClient& client, std::string_view path, std::string_view key, std::int64_t rev) {
  auto body = ok_body(client.post_json(path, key, Json{{"rev", rev}}));
  if (!body) return std::unexpected(body.error());
  return {};
}

}  // namespace

ApiResult<SiteSettings> get_site_settings(SiteClient& client, std::string_view key) {
  auto body = ok_body(client.get("/api/upload/settings", key));
  if (!body) return std::unexpected(body.error());
  auto parsed = site_settings_from_json(*body);
  if (!parsed)
    return std::unexpected(ApiError{ApiError::Refused{
        200, "bad_settings", fmt::format("the site's settings have an unexpected shape: {}", parsed.error())}});
  return *parsed;
}

ApiResult<void> confirm_site_settings(SiteClient& client, std::string_view key, std::int64_t rev) {
  return post_applied(client, "/api/upload/settings/applied", key, rev);
}

ApiResult<Json> get_talent_plans(SiteClient& client, std::string_view key) {
  return ok_body(client.get("/api/upload/talents", key));
}

ApiResult<void> confirm_talent_plans(SiteClient& client, std::string_view key, std::int64_t rev) {
  return post_applied(client, "/api/upload/talents/applied", key, rev);
}

ApiResult<void> report_installed(SiteClient& client, std::string_view key, const Json& installed) {
  auto answer =
      client.post_json("/api/upload/installed", key, Json{{"app", build::kVersion}, {"installed", installed}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200 && answer->status != 201 && answer->status != 204)
    return std::unexpected(error_from_answer(answer->status, answer->body));
  return {};
}

}  // namespace lk
