#include "site/api.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "support/devsite.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using platform::HttpHeaders;
using platform::HttpRequest;
using platform::HttpResponse;

ApiError answer_error(std::uint16_t status, HttpHeaders headers, std::optional<std::string> body) {
  SiteAnswer a = read_answer(HttpResponse{status, std::move(headers), std::move(body)});
  return error_from_answer(a.status, a.body);
}

TEST(ApiAnswer, StatusesBecomeTheRightErrors) {
  const std::string big(kMaxAnswerBytes + 1, ' ');
  const struct {
    const char* label;
    std::uint16_t status;
    HttpHeaders headers;
    std::optional<std::string> body;
    const char* display;
  } cases[] = {
      {"503 html with header", 503, {{"retry-after", "7"}}, "<html>busy</html>", "busy 503, retry in 7s: "},
      {"site's own seconds win", 429, {{"Retry-After", "5"}},
       R"({"error":{"code":"slow","message":"slow down","retry_after_s":30}})", "busy 429, retry in 30s: slow down"},
      {"null seconds take the header", 429, {{"RETRY-AFTER", "9"}}, R"({"error":{"retry_after_s":null}})",
       "busy 429, retry in 9s: "},
      {"429 default", 429, {}, std::nullopt, "busy 429, retry in 120s: "},
      {"502 default", 502, {}, "", "busy 502, retry in 300s: "},
      {"408 default", 408, {}, "", "busy 408, retry in 60s: "},
      {"negative seconds count as absent", 429, {}, R"({"error":{"retry_after_s":-5}})", "busy 429, retry in 120s: "},
      {"object without error keeps the header out", 500, {{"retry-after", "8"}}, R"({"detail":"x"})",
       "busy 500, retry in 300s: "},
      {"a date counts as absent", 503, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", "busy 503, retry in 300s: "},
      {"body over 1 MiB is null", 503, {{"retry-after", "4"}}, R"({"error":{"retry_after_s":99}})" + big,
       "busy 503, retry in 4s: "},
      {"first retry-after counts", 503, {{"Retry-After", "x"}, {"Retry-After", "6"}}, "", "busy 503, retry in 300s: "},
      {"not_officer", 403, {}, R"({"error":{"code":"not_officer","message":"Officers only"}})",
       "refused 403 not_officer: Officers only"},
      {"404 empty", 404, {}, "", "refused 404 http_404: "},
      {"mistyped members count as empty", 400, {}, R"({"error":{"code":7,"message":["x"]}})", "refused 400 http_400: "},
      {"401 empty", 401, {}, "", "upload key not accepted ()"},
      {"401 code only", 401, {}, R"({"error":{"code":"revoked"}})", "upload key not accepted (revoked)"},
      {"401 message wins", 401, {}, R"({"error":{"code":"revoked","message":"Key revoked"}})",
       "upload key not accepted (Key revoked)"},
      {"redirect", 302, {{"Location", "https://elsewhere/"}}, "", "refused 302 http_302: "},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_error(c.status, c.headers, c.body).display(), c.display) << c.label;
}

TEST(ApiAnswer, RetryAfterFoldsIntoTheBody) {
  EXPECT_EQ(read_answer({503, {{"Retry-After", "7"}}, "oops"}).body,
            Json::parse(R"({"error":{"code":"","message":"","retry_after_s":7}})"));
  EXPECT_EQ(read_answer({200, {}, R"({"id":1})"}).body, Json::parse(R"({"id":1})"));
  EXPECT_TRUE(read_answer({200, {}, std::nullopt}).body.is_null());
}

TEST(ApiAnswer, RetryAfterCountsOnlyPlainSeconds) {
  const struct {
    std::string value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"7", 7},
      {" +7 ", 7},
      {"\t8\t", 8},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"7\x01", std::nullopt},
      {"7\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << "'" << c.value << "'";
}

TEST(ApiAnswer, UnreachableNamesTheSite) {
  ApiError e{ApiError::Unreachable{"larkspur.example", "Could not resolve host"}};
  EXPECT_EQ(e.display(), "can't reach larkspur.example (Could not resolve host)");
}

TEST(ApiWhoAmI, ReadsLeniently) {
  EXPECT_EQ(whoami_from_answer(Json::parse(R"({"name": "X"})")), (WhoAmI{"", "X", false, false, {}, {}}));
  EXPECT_EQ(whoami_from_answer(Json::parse("[1]")), WhoAmI{});
  EXPECT_EQ(whoami_from_answer(Json::parse(
                R"({"discord_id":"1","name":"Y","officer":true,"member":"yes","profile_url":"/p","key_id":3})")),
            (WhoAmI{"1", "Y", true, false, "/p", {}}));
}

// Records what the client asked for and answers with a canned response.
class FakeAgent : public platform::HttpAgent {
 public:
  struct Log {
    std::vector<HttpRequest> requests;
    Result<HttpResponse> next = HttpResponse{200, {}, "{}"};
  };
  explicit FakeAgent(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  Result<HttpResponse> send(const HttpRequest& request) override {
    log_->requests.push_back(request);
    return log_->next;
  }

 private:
  std::shared_ptr<Log> log_;
};

struct FakeClient {
  explicit FakeClient(std::string_view base) : client(base, std::make_unique<FakeAgent>(log)) {}
  std::shared_ptr<FakeAgent::Log> log = std::make_shared<FakeAgent::Log>();
  SiteClient client;
};

std::string header(const HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

TEST(ApiClient, BuildsRequestsFromTheBase) {
  for (const char* base : {"https://larkspur.example", "https://larkspur.example/", "https://larkspur.example//"}) {
    FakeClient f(base);
    ASSERT_TRUE(get_whoami(f.client, "lkp_secret")) << base;
    ASSERT_EQ(f.log->requests.size(), 1u);
    const auto& r = f.log->requests[0];
    EXPECT_EQ(r.url, "https://larkspur.example/api/upload/whoami") << base;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(header(r, "Authorization"), "Bearer lkp_secret");
    EXPECT_EQ(r.user_agent, "Larkspur/" + std::string(build::kVersion));
    EXPECT_FALSE(r.allow_plain_http);
    EXPECT_EQ(r.total_timeout, std::chrono::seconds(90));
    EXPECT_EQ(r.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(f.client.site(), "larkspur.example");
  }
}

TEST(ApiClient, PlainHttpOnlyForLoopbackWithAPort) {
  const struct {
    const char* base;
    bool sent;
  } cases[] = {
      {"http://127.0.0.1:8080", true},    {"http://localhost:8080/", true},
      {"http://127.0.0.1:8080/api", false}, {"http://127.0.0.1:8080@evil.example", false},
      {"http://larkspur.example", false}, {"http://127.0.0.1", false},
      {"ftp://larkspur.example", false},
  };
  for (const auto& c : cases) {
    FakeClient f(c.base);
    auto answer = f.client.get("/api/upload/whoami", "k");
    EXPECT_EQ(f.log->requests.size(), c.sent ? 1u : 0u) << c.base;
    if (c.sent) {
      EXPECT_TRUE(f.log->requests[0].allow_plain_http) << c.base;
    } else {
      ASSERT_FALSE(answer) << c.base;
      EXPECT_TRUE(answer.error().as<ApiError::Unreachable>()) << c.base;
    }
  }
}

TEST(ApiClient, NoAnswerIsUnreachable) {
  FakeClient f("https://larkspur.example");
  f.log->next = fail("Could not resolve host: larkspur.example");
  auto who = get_whoami(f.client, "k");
  ASSERT_FALSE(who);
  EXPECT_EQ(who.error().display(), "can't reach larkspur.example (Could not resolve host: larkspur.example)");
}

TEST(ApiClient, AppAutoUpdateReturnsTheRevision) {
  const struct {
    const char* body;
    std::int64_t rev;
  } cases[] = {{R"({"rev":5})", 5}, {R"({"rev":"5"})", 0}, {R"({"rev":18446744073709551615})", 0}, {"", 0},
               {R"({"rev":-2})", -2}};
  for (const auto& c : cases) {
    FakeClient f("https://larkspur.example");
    f.log->next = HttpResponse{200, {}, c.body};
    auto rev = set_app_auto_update(f.client, "k", true);
    ASSERT_TRUE(rev) << c.body;
    EXPECT_EQ(*rev, c.rev) << c.body;
    EXPECT_EQ(f.log->requests[0].body, R"({"auto_update":true})");
    EXPECT_EQ(header(f.log->requests[0], "Content-Type"), "application/json");
  }
  FakeClient f("https://larkspur.example");
  f.log->next = HttpResponse{401, {}, ""};
  EXPECT_TRUE(set_app_auto_update(f.client, "k", false).error().as<ApiError::KeyRefused>());
}

TEST(ApiClient, InstalledReportSuccessStatuses) {
  for (std::uint16_t status : {200, 201, 202, 204}) {
    FakeClient f("https://larkspur.example");
    f.log->next = HttpResponse{status, {}, ""};
    auto r = report_installed(f.client, "k", Json::array({{{"name", "LK-Stats"}}}));
    EXPECT_EQ(r.has_value(), status != 202) << status;
    EXPECT_EQ(f.log->requests[0].url, "https://larkspur.example/api/upload/installed");
    EXPECT_EQ(Json::parse(f.log->requests[0].body),
              (Json{{"app", build::kVersion}, {"installed", Json::parse(R"([{"name":"LK-Stats"}])")}}));
  }
}

TEST(ApiClient, ReleaseFilesComeWhole) {
  FakeClient f("https://larkspur.example/");
  f.log->next = HttpResponse{200, {}, "PK..."};
  auto file = f.client.fetch_file("https://larkspur.example/downloads/a.zip", 1001);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "PK...");
  const auto& r = f.log->requests[0];
  EXPECT_EQ(r.url, "https://larkspur.example/downloads/a.zip");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.max_body_bytes, 1001u);
  EXPECT_EQ(header(r, "Authorization"), "<none>");
  EXPECT_EQ(r.user_agent, "Larkspur/" + std::string(build::kVersion));

  f.log->next = HttpResponse{200, {}, "0123456789", /*body_cut=*/true};  // longer than the limit: its start
  EXPECT_EQ(f.client.fetch_file("https://larkspur.example/downloads/a.zip", 10).value(), "0123456789");
  f.log->next = HttpResponse{200, {}, std::nullopt};  // broke off
  EXPECT_EQ(f.client.fetch_file("https://larkspur.example/downloads/a.zip", 10).value(), std::nullopt);
  f.log->next = HttpResponse{404, {}, ""};
  EXPECT_EQ(f.client.fetch_file("https://larkspur.example/downloads/a.zip", 10).error().display(), "refused 404 http_404: ");
  FakeClient plain("http://larkspur.example");
  EXPECT_TRUE(plain.client.fetch_file("http://larkspur.example/downloads/a.zip", 10).error().as<ApiError::Unreachable>());
  EXPECT_TRUE(plain.log->requests.empty());
}

// The real transport against the stand-in website.
using ApiTransport = test::Sandbox;

TEST_F(ApiTransport, TalksToTheSiteOverLoopback) {
  test::DevSite site(root_, {"--key", "lkp_good", "--name", "Thrall"});
  SiteClient client(site.base() + "/");
  auto who = get_whoami(client, "lkp_good");
  ASSERT_TRUE(who) << who.error().display();
  EXPECT_EQ(who->name, "Thrall");
  auto refused = get_whoami(client, "lkp_bad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "upload key not accepted (This upload key is unknown or was revoked)");
}

TEST_F(ApiTransport, RedirectsAreNotFollowedAndHugeBodiesAreDropped) {
  test::DevSite site(root_);
  SiteClient client(site.base());
  site.fault({{"status", 302}, {"headers", {{"Location", site.base() + "/api/upload/talents"}}}, {"body", ""}});
  EXPECT_EQ(get_whoami(client, "k").error().display(), "refused 302 http_302: ");

  site.fault({{"status", 503},
              {"headers", {{"Retry-After", "4"}}},
              {"body", R"({"error":{"retry_after_s":99}})" + std::string(kMaxAnswerBytes, ' ')}});
  EXPECT_EQ(get_whoami(client, "k").error().display(), "busy 503, retry in 4s: ");
  EXPECT_TRUE(get_whoami(client, "k")) << "the connection stays usable";

  // A release file longer than asked for is read only that far.
  site.fault({{"path", "/downloads/big.bin"}, {"status", 200}, {"body", std::string(300000, 'x')}});
  auto file = client.fetch_file(site.base() + "/downloads/big.bin", 1001);
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(*file, std::string(1001, 'x'));
}

TEST_F(ApiTransport, ClosedPortIsUnreachable) {
  SiteClient client("http://127.0.0.1:1");
  auto who = get_whoami(client, "k");
  ASSERT_FALSE(who);
  EXPECT_TRUE(who.error().as<ApiError::Unreachable>());
  EXPECT_TRUE(who.error().display().starts_with("can't reach 127.0.0.1 (")) << who.error().display();
}

}  // namespace
}  // namespace lk
