// The local server of a running program: its guards and fixed answers, its control file,
// the body limit, and the page it opens at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <string>

#include "build_config.h"
#include "core/ascii.h"
#include "core/home.h"
#include "support/raw_client.h"
#include "support/running_app.h"
#include "support/sandbox.h"
#include "platform/primitives.h"
#include "ui/server.h"

namespace lk {
namespace {

using test::RunningApp;

class UiServer : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    openings_ = root_ / "opened.txt";
    out_ = root_ / "app.out";
    test::record_openings(env_, openings_);
  }
  std::filesystem::path openings_;
  std::filesystem::path out_;
};

std::string header(const platform::HttpResponse& res, std::string_view name) {
  for (const auto& [n, v] : res.headers)
    if (ascii_iequals(n, name)) return v;
  return "";
}

TEST_F(UiServer, HostOriginAndTokenChecksAndRoutesAsATable) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::string port = std::to_string(app.port());
  const std::string good = app.token();
  std::string bad = good;
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::string forbidden = R"({"error":"forbidden"})";

  struct Case {
    const char* name;
    std::string method, path;
    platform::HttpHeaders headers;
    std::string body;
    int status;
    std::string answer;  // the whole answer, or a regular expression it must contain after "~"
  };
  const Case cases[] = {
      {"Host without the port, even for the page", "GET", "/", {{"Host", "127.0.0.1"}}, "", 421, "wrong host"},
      {"Host with another port", "GET", "/api/state",
       {{"Host", "127.0.0.1:" + std::to_string(app.port() + 1)}, {"X-LK-Token", good}}, "", 421, "wrong host"},
      {"Host of another name", "GET", "/", {{"Host", "evil.example:" + port}}, "", 421, "wrong host"},
      {"localhost and the port serve the page", "GET", "/", {{"Host", "localhost:" + port}}, "", 200,
       "~<html lang=\"en-AU\">"},
      {"any method gets the page", "POST", "/index.html", {}, "", 200, "~<title>Larkspur</title>"},
      {"a path outside /api/", "GET", "/secrets.json", {}, "", 404, "not found"},
      {"another site as Origin, even with the token", "GET", "/api/state",
       {{"Origin", "https://evil.example"}, {"X-LK-Token", good}}, "", 403, forbidden},
      {"Origin with another port", "GET", "/api/state",
       {{"Origin", "http://127.0.0.1:" + std::to_string(app.port() + 1)}, {"X-LK-Token", good}}, "", 403, forbidden},
      {"no token", "GET", "/api/state", {}, "", 403, forbidden},
      {"a token differing in its last character", "GET", "/api/state", {{"X-LK-Token", bad}}, "", 403, forbidden},
      {"no Origin and the right token (another copy)", "GET", "/api/state", {{"X-LK-Token", good}}, "", 200,
       "~\"status\":"},
      {"the page's Origin under the other loopback name", "GET", "/api/state",
       {{"Origin", "http://localhost:" + port}, {"X-LK-Token", good}}, "", 200, "~^\\{\"settings\":"},
      {"a query string is ignored", "GET", "/api/state?x=1", {{"X-LK-Token", good}}, "", 200, "~\"status\":"},
      {"an unknown method", "DELETE", "/api/state", {{"X-LK-Token", good}}, "", 400,
       R"({"error":"no route DELETE /api/state"})"},
      {"a known path with the wrong method", "GET", "/api/settings", {{"X-LK-Token", good}}, "", 400,
       R"({"error":"no route GET /api/settings"})"},
      {"a route's error", "POST", "/api/settings", {{"X-LK-Token", good}}, R"({"log_archive":"zip"})", 400,
       R"({"error":"log_archive is compress, delete or keep"})"},
      {"forward with no body", "POST", "/api/forward", {{"X-LK-Token", good}}, "", 200, R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = app.request(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(res.status, c.status);
    const std::string body = res.body.value_or("");
    if (c.answer.starts_with("~")) EXPECT_TRUE(std::regex_search(body, std::regex(c.answer.substr(1)))) << body.substr(0, 200);
    else EXPECT_EQ(body, c.answer);
    EXPECT_EQ(header(res, "Cache-Control"), "no-store");
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(res, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(res, "Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    const std::string type = header(res, "Content-Type");
    EXPECT_EQ(type, c.status == 421 || c.status == 404 ? "text/plain"
                    : c.answer.starts_with("~<") ? "text/html; charset=utf-8"
                                                 : "application/json");
  }
}

TEST_F(UiServer, ServesThePageAndPicturesAsBuilt) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::filesystem::path web = std::filesystem::path(LK_SOURCE_DIR) / "src/ui/web";
  const std::pair<const char*, const char*> files[] = {
      {"index.html", "text/html; charset=utf-8"}, {"favicon.ico", "image/x-icon"},
      {"favicon.svg", "image/svg+xml"},           {"favicon-32.png", "image/png"},
      {"icon.png", "image/png"},                  {"art/hero.jpg", "image/jpeg"},
  };
  for (const auto& [file, type] : files) {
    SCOPED_TRACE(file);
    auto res = app.request("GET", std::string("/") + file, {});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(header(res, "Content-Type"), type);
    EXPECT_TRUE(res.body == Sandbox::read(web / file));
  }
}

TEST_F(UiServer, ControlFileNamesThisRunAndOnlyTheUserMayReadIt) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::string text = Sandbox::read(home_file("control.json"));
  EXPECT_EQ(text, "{\n  \"pid\": " + std::to_string(app.pid()) + ",\n  \"port\": " + std::to_string(app.port()) +
                      ",\n  \"token\": \"" + app.token() + "\",\n  \"version\": \"" + build::kVersion + "\"\n}\n");
  EXPECT_TRUE(std::regex_match(app.token(), std::regex("[0-9a-f]{32}")));
  struct stat info {};
  ASSERT_EQ(::stat(home_file("control.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // A new run, a new token.
  const std::string first = app.token();
  const auto quit = app.api("/api/quit", Json::object());
  ASSERT_EQ(quit.status, 200);
  EXPECT_EQ(quit.body, R"({"ok":true})") << "the answer goes out before the program ends";
  ASSERT_EQ(app.wait_for_exit(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(test::recorded_openings(openings_, 0).empty()) << "a start with --background opens nothing";
  RunningApp again({"--background"}, out_);
  ASSERT_TRUE(again.serving());
  EXPECT_NE(again.token(), first);
}

// Without random numbers there is no token to guard the routes with: the server does not
// start, and the program runs on without a page.
TEST_F(UiServer, WithoutRandomNumbersTheServerDoesNotStart) {
  auto ctx = std::make_shared<AppContext>();
  platform::simulate_random_failure(true);
  const auto started = start_ui_server(ctx);
  platform::simulate_random_failure(false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no secret token: the system's random number generator failed");
  EXPECT_FALSE(ctx->page_address.get());
  EXPECT_FALSE(std::filesystem::exists(home_file("control.json")));
}

TEST_F(UiServer, ABodyOver256KiBIsCutAndCountsAsNull) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::string patch = R"({"paused": true, "pad": ")" + std::string(300 * 1024, 'x') + "\"}";
  auto cut = app.api("/api/settings", Json::parse(patch));
  ASSERT_EQ(cut.status, 200) << cut.body.value_or("");
  EXPECT_EQ(Json::parse(*cut.body)["settings"]["paused"], false);

  auto whole = app.api("/api/settings", Json{{"paused", true}, {"pad", std::string(200 * 1024, 'x')}});
  EXPECT_EQ(Json::parse(whole.body.value_or("null"))["settings"]["paused"], true);
}

// Requests no browser sends: each gets its answer, and none that arrived broken is run.
TEST_F(UiServer, OverLargeHeadsAndBrokenRequestsGetTheirAnswers) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";
  const std::string token = "X-LK-Token: " + app.token() + "\r\n";
  std::string many_lines;
  for (int i = 0; i < 200; ++i) many_lines += "X-Line: " + std::to_string(i) + "\r\n";
  const std::string post = "POST /api/settings HTTP/1.1\r\n" + host + token;
  const std::string parts = "--x\r\nContent-Disposition: form-data; name=\"paused\"\r\n\r\ntrue\r\n--x--\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // the whole body, or a prefix of it after "~"
  };
  const Case cases[] = {
      {"a header of 1 MiB", "GET /api/state HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       431, "headers too large"},
      {"200 header lines", "GET / HTTP/1.1\r\n" + host + many_lines + "\r\n", 431, "headers too large"},
      {"a header line over the library's 8 KiB", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'a') +
       "\r\n\r\n", 400, "bad request"},
      {"a garbage request line", "\x16\x03\x01 hello\r\n" + host + "\r\n", 400, "bad request"},
      {"a NUL byte in the path", std::string("GET /api/st\0ate HTTP/1.1\r\n") + host + token + "\r\n", 400,
       "bad request"},
      {"a body of 10 MiB is read to its end and counts as null", post + "Content-Length: 10485760\r\n\r\n" +
       std::string(10 << 20, '{'), 200, "~{\"settings\":"},
      {"a multipart body counts as null",
       post + "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " + std::to_string(parts.size()) +
           "\r\n\r\n" + parts,
       200, "~{\"settings\":"},
      {"broken chunks", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{\"paused\":true}\r\n0\r\n\r\n", 400,
       "bad request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = test::raw_exchange(app.port(), c.request, std::chrono::seconds(15));
    ASSERT_TRUE(answer.connected);
    EXPECT_EQ(answer.status(), c.status) << answer.text.substr(0, 300);
    if (c.body.starts_with("~")) EXPECT_TRUE(answer.body().starts_with(c.body.substr(1))) << answer.body().substr(0, 200);
    else EXPECT_EQ(answer.body(), c.body);
  }
  EXPECT_EQ(Json::parse(app.api("/api/state").body.value_or("null"))["settings"]["paused"], false);
}

// A client that sends a byte now and then holds its connection only until its time is up: 5 s
// for the request line and headers, 10 s for the whole request.
TEST_F(UiServer, SlowClientsAreCutOffAtTheirTimeLimits) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::string head = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                           "\r\nX-LK-Token: " + app.token() + "\r\nContent-Length: 15\r\n\r\n";
  using std::chrono::milliseconds;
  auto slow_head = std::async(std::launch::async, [&] {
    return test::raw_exchange(app.port(), head + R"({"paused":true})", std::chrono::seconds(20), 1, milliseconds(200));
  });
  auto slow_body = std::async(std::launch::async, [&] {
    return test::raw_exchange(app.port(), head + R"({"paused":true})", std::chrono::seconds(20), 1, milliseconds(1000),
                              head.size());
  });
  const auto cut_head = slow_head.get();
  EXPECT_EQ(cut_head.status(), 408) << cut_head.text;
  EXPECT_EQ(cut_head.body(), "request too slow");
  EXPECT_GE(cut_head.took, milliseconds(4900));
  EXPECT_LT(cut_head.took, milliseconds(7000));
  const auto cut_body = slow_body.get();
  EXPECT_EQ(cut_body.text, "") << "past its time, a request is neither run nor answered";
  EXPECT_GE(cut_body.took, milliseconds(9900));
  EXPECT_LT(cut_body.took, milliseconds(12000));
  EXPECT_EQ(Json::parse(app.api("/api/state").body.value_or("null"))["settings"]["paused"], false);
}

TEST_F(UiServer, AnOrdinaryStartOpensThePage) {
  RunningApp app({}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const auto opened = test::recorded_openings(openings_);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(app.port()) + "/#t=" + app.token() + "&p="});
}

}  // namespace
}  // namespace lk
