// The local server of a running program: its guards and fixed answers, its control file,
// the body limit, and the page it opens at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/ascii.h"
#include "core/home.h"
#include "support/running_app.h"
#include "support/sandbox.h"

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
                      ",\n  \"token\": \"" + app.token() + "\",\n  \"version\": \"1.4.1\"\n}\n");
  EXPECT_TRUE(std::regex_match(app.token(), std::regex("[0-9a-f]{32}")));
  struct stat info {};
  ASSERT_EQ(::stat(home_file("control.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // A new run, a new token.
  const std::string first = app.token();
  ASSERT_EQ(app.api("/api/quit", Json::object()).status, 200);
  ASSERT_EQ(app.wait_for_exit(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(test::recorded_openings(openings_, 0).empty()) << "a start with --background opens nothing";
  RunningApp again({"--background"}, out_);
  ASSERT_TRUE(again.serving());
  EXPECT_NE(again.token(), first);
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

TEST_F(UiServer, AnOrdinaryStartOpensThePage) {
  RunningApp app({}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const auto opened = test::recorded_openings(openings_);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(app.port()) + "/#t=" + app.token() + "&p="});
}

}  // namespace
}  // namespace lk
