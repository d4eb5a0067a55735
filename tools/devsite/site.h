// The stand-in website: its memory (what it received, the account it pretends to be) and its
// routes. Thread-safe: the HTTP server calls the routes from its worker threads.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace devsite {

using lk::Json;

struct Options {
  std::filesystem::path data;                     // accepted envelopes go to data/uploads
  std::optional<std::filesystem::path> downloads;  // served under /downloads/
  std::set<std::string> keys;                     // accepted upload keys; empty: any non-empty key
  std::string name = "Devsite Tester";
  bool officer = false;
};

// A misbehaviour armed through POST /devsite/fault for the next `count` requests to `path`
// (exact, or a prefix when it ends in "*"), after letting `skip` of them through.
struct Fault {
  enum class Mode { Status, Slow, Drop } mode = Mode::Status;
  std::string path = "/api/*";
  std::uint64_t skip = 0;
  std::uint64_t count = 1;
  int status = 503;
  std::optional<Json> body;  // a string is sent as it is, anything else as JSON
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t delay_ms = 0;  // Slow: wait this long, then answer normally
};

struct StoredUpload {
  std::uint64_t n = 0;
  std::string kind;
  std::string subject;
  std::string key;
  std::string file;
  std::uint64_t duplicates = 0;  // times it came again
};

class Site {
 public:
  explicit Site(Options options);

  void install(httplib::Server& server);

 private:
  // Returns true when a fault took the request over.
  bool apply_fault(const httplib::Request& req, httplib::Response& res);
  bool authorised(const httplib::Request& req, httplib::Response& res);
  void load_stored_uploads();

  void upload(const httplib::Request& req, httplib::Response& res);
  void control_fault(const httplib::Request& req, httplib::Response& res);
  Json received() const;
  std::string page() const;

  Options options_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<StoredUpload> uploads_;
  Json whoami_;
  Json settings_;
  Json talents_;
  Json installed_ = Json::array();
  Json settings_applied_ = Json::array();
  Json talents_applied_ = Json::array();
  Json requests_ = Json::array();
};

}  // namespace devsite
