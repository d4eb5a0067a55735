// Starts tools/devsite on a free port of 127.0.0.1 for one test and stops it afterwards, with
// helpers for its control routes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_io.h"
#include "platform/http.h"

namespace lk::test {

class DevSite {
 public:
  // `folder` receives the port file and the stored envelopes; `extra` are more options.
  explicit DevSite(const std::filesystem::path& folder, std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(folder);
    const auto port_file = folder / "devsite.port";
    std::vector<std::string> args = {LK_DEVSITE, "--port", "0", "--port-file", port_file.string(), "--data",
                                     (folder / "devsite-data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen((folder / "devsite.out").c_str(), "w", stdout);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (port_ == 0) ADD_FAILURE() << "devsite did not start";
  }
  ~DevSite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  DevSite(const DevSite&) = delete;
  DevSite& operator=(const DevSite&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Arms a fault (see tools/devsite/README.md), e.g. {"status": 503, "path": "/api/upload"}.
  void fault(const Json& what) { ASSERT_EQ(call("POST", "/devsite/fault", what.dump()).status, 200); }
  void set(const std::string& what, const Json& body) {
    ASSERT_EQ(call("POST", "/devsite/" + what, body.dump()).status, 200);
  }
  Json received() {
    auto r = call("GET", "/devsite/received", "");
    return Json::parse(r.body.value_or("null"));
  }
  // The subjects of the envelopes the site stored, in arrival order.
  std::vector<std::string> stored_subjects() {
    std::vector<std::string> out;
    const Json all = received();
    for (const auto& u : all["uploads"]) out.push_back(u["subject"]);
    return out;
  }

 private:
  platform::HttpResponse call(const std::string& method, const std::string& path, const std::string& body) {
    platform::HttpRequest req;
    req.method = method;
    req.url = base() + path;
    req.body = body;
    req.headers = {{"Content-Type", "application/json"}};
    req.allow_plain_http = true;
    auto r = agent_->send(req);
    if (!r) {
      ADD_FAILURE() << "devsite control: " << r.error();
      return {};
    }
    return *r;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<platform::HttpAgent> agent_ = platform::make_http_agent();
};

}  // namespace lk::test
