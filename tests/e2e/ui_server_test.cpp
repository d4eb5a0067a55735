// The local server of a running program: its guards and fixed answers, its control file,
// the body limit, and the page it opens at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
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

// The guard cases and the page's files, shared with the browser tests, which check the
// stand-in page server against them too.
Json page_guard_cases() {
  std::ifstream file(std::filesystem::path(LK_FIXTURES) / "page-guard-cases.json");
  return Json::parse(file);
}

// A case's header value with {port}, {other_port}, {token} and {bad_token} filled in.
std::string for_this_run(std::string text, const std::map<std::string, std::string>& run) {
  for (const auto& [name, value] : run)
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  return text;
}

TEST_F(UiServer, HostOriginAndTokenChecksAndRoutesAsATable) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  std::string bad = app.token();
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::map<std::string, std::string> run = {{"{port}", std::to_string(app.port())},
                                                  {"{other_port}", std::to_string(app.port() + 1)},
                                                  {"{token}", app.token()},
                                                  {"{bad_token}", bad}};
  const Json table = page_guard_cases();
  ASSERT_FALSE(table["requests"].empty());
  for (const Json& c : table["requests"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    platform::HttpHeaders headers;
    for (const auto& [name, value] : c["headers"].items()) headers.emplace_back(name, for_this_run(value.get<std::string>(), run));
    auto res = app.request(c["method"].get<std::string>(), c["path"].get<std::string>(), headers,
                           c.value("body", std::string()));
    EXPECT_EQ(res.status, c["status"].get<int>());
    const std::string body = res.body.value_or("");
    if (c.contains("answer_matches"))
      EXPECT_TRUE(std::regex_search(body, std::regex(c["answer_matches"].get<std::string>()))) << body.substr(0, 200);
    else
      EXPECT_EQ(body, c["answer"].get<std::string>());
    EXPECT_EQ(header(res, "Content-Type"), c["type"].get<std::string>());
    for (const auto& [name, value] : table["every_answer"].items())
      EXPECT_EQ(header(res, name), value.get<std::string>()) << name;
  }
}

TEST_F(UiServer, ServesThePageAndPicturesAsBuilt) {
  RunningApp app({"--background"}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const std::filesystem::path web = std::filesystem::path(LK_SOURCE_DIR) / "src/ui/web";
  const Json files = page_guard_cases()["files"];
  ASSERT_FALSE(files.empty());
  // Sent as they are to a browser that accepts compressed answers too: on loopback, compressing
  // only costs time.
  const platform::HttpHeaders browser = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  for (const Json& f : files) {
    const std::string path = f["path"];
    SCOPED_TRACE(path);
    auto res = app.request("GET", path, browser);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(header(res, "Content-Type"), f["type"].get<std::string>());
    EXPECT_EQ(header(res, "Content-Encoding"), "");
    EXPECT_TRUE(res.body == Sandbox::read(web / f["file"].get<std::string>()));
  }
  auto state = app.request("GET", "/api/state", {{"X-LK-Token", app.token()}, browser[0]});
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(header(state, "Content-Encoding"), "");
  EXPECT_TRUE(state.body && Json::accept(*state.body));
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

// Every user of the PC can read every process's arguments: while the page opens, the token is
// in none of them. The browser gets an owner-only file that forwards to the page.
TEST_F(UiServer, AnOrdinaryStartOpensThePageWithTheTokenInNoProcessArguments) {
  namespace fs = std::filesystem;
  write(home_file("opening") / "left-by-an-earlier-run.html", "old");
  const auto targets = root_ / "targets.txt";
  const auto browser = root_ / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << targets.string() << "'\nsleep 3\n";
  fs::permissions(browser, fs::perms::owner_all);
  env_.set("LK_OPEN_COMMAND", browser.string());

  RunningApp app({}, out_);
  ASSERT_TRUE(app.serving()) << Sandbox::read(out_);
  const auto opened = test::recorded_openings(targets);
  ASSERT_EQ(opened.size(), 1u);
  bool browser_seen = false;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    const std::string args{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(args.find(app.token()), std::string::npos) << it->path() << ": " << args;
    browser_seen = browser_seen || args.find(opened[0]) != std::string::npos;
  }
  EXPECT_TRUE(browser_seen) << "the processes were read while the browser ran";

  const fs::path opener = opened[0];
  EXPECT_EQ(opener.parent_path(), home_file("opening"));
  EXPECT_EQ(opener.extension(), ".html");
  struct stat info {};
  ASSERT_EQ(::stat(opener.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const std::string address = "http://127.0.0.1:" + std::to_string(app.port()) + "/#t=" + app.token() + "&amp;p=";
  EXPECT_NE(Sandbox::read(opener).find("<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\">"),
            std::string::npos)
      << Sandbox::read(opener);
  EXPECT_FALSE(fs::exists(home_file("opening") / "left-by-an-earlier-run.html"));
}

}  // namespace
}  // namespace lk
