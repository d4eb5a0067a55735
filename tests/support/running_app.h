// Starts the real program (LK_BINARY) in a normal run for one test, in the current LK_HOME,
// and finds its local server through control.json; kills it at the end if it still runs.
// LK_OPEN_COMMAND is pointed at a script that writes down what the program opens, so no
// browser starts.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/home.h"
#include "core/json_io.h"
#include "platform/files.h"
#include "platform/http.h"
#include "support/sandbox.h"

namespace lk::test {

// Makes LK_OPEN_COMMAND a script that appends each target to `record`, one a line. The page
// is opened through a forwarding file: for it, the address it forwards to is written down.
inline void record_openings(ScopedEnv& env, const std::filesystem::path& record) {
  const auto script = record.parent_path() / "open-recorder.sh";
  std::filesystem::create_directories(record.parent_path());
  std::ofstream(script) << "#!/bin/sh\ncase \"$1\" in\n"
                           "  *.html) sed -n 's/^<meta http-equiv=\"refresh\" content=\"0;url=\\(.*\\)\">$/\\1/p' \"$1\""
                           " | sed 's/&amp;/\\&/g' ;;\n"
                           "  *) printf '%s\\n' \"$1\" ;;\n"
                           "esac >> '"
                        << record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  env.set("LK_OPEN_COMMAND", script.string());
}

// The lines of the record, waiting up to two seconds for at least `count` of them (openings
// run on processes of their own).
inline std::vector<std::string> recorded_openings(const std::filesystem::path& record, std::size_t count = 1) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    lines.clear();
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

class RunningApp {
 public:
  // `out` receives the program's standard output and error.
  RunningApp(std::vector<std::string> args, const std::filesystem::path& out) {
    args.insert(args.begin(), {LK_BINARY, "--run-here"});  // never installs itself from a test
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(out.c_str(), "a", stderr);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    serving_ = wait_for_control_file();
  }
  ~RunningApp() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  bool serving() const { return serving_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The exit code once the program has ended, waiting up to `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (std::chrono::steady_clock::now() >= deadline) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }

  // One request to the program's server; `headers` replace the defaults of the same name
  // (Host is "127.0.0.1:{port}" unless given).
  platform::HttpResponse request(const std::string& method, const std::string& path, platform::HttpHeaders headers,
                                 const std::string& body = "") {
    bool has_host = false;
    for (const auto& [name, value] : headers) has_host = has_host || name == "Host";
    if (!has_host) headers.emplace_back("Host", "127.0.0.1:" + std::to_string(port_));
    platform::HttpRequest req;
    req.method = method;
    req.url = base() + path;
    req.headers = std::move(headers);
    req.body = body;
    req.allow_plain_http = true;
    req.total_timeout = std::chrono::seconds(20);
    auto agent = platform::make_http_agent();
    auto res = agent->send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": " << res.error();
      return {};
    }
    return *res;
  }

  // A route call as the page makes it, with the token.
  platform::HttpResponse api(const std::string& path, const std::optional<Json>& body = std::nullopt) {
    return request(body ? "POST" : "GET", path, {{"X-LK-Token", token_}, {"Content-Type", "application/json"}},
                   body ? body->dump() : "");
  }

 private:
  // control.json naming this process, with its port and token.
  bool wait_for_control_file() {
    for (int i = 0; i < 500; ++i) {
      if (auto text = platform::read_file(home_file("control.json"))) {
        auto control = parse_json_strict(*text);
        if (control && control->is_object() && control->value("pid", 0) == pid_ && control->contains("port")) {
          port_ = (*control)["port"].get<int>();
          token_ = (*control)["token"].get<std::string>();
          return true;
        }
      }
      if (wait_for_exit(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  bool serving_ = false;
  std::optional<int> exit_code_;
};

}  // namespace lk::test
