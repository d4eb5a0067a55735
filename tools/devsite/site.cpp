#include "site.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/ascii.h"
#include "core/text.h"

namespace devsite {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxUploadBytes = 262144;
constexpr std::size_t kMaxEnvelopeBytes = 524288;

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(lk::dump_compact(body), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  send_json(res, status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// An integer member, or `fallback` when it is missing or not an integer (control routes may
// have stored anything).
std::int64_t int_member(const Json& j, const char* key, std::int64_t fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

std::optional<Json> json_body(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Breaks the request's connection before any answer: a status line without a valid status,
// then the socket shut. Having received bytes, the client cannot quietly retry the request on
// a fresh connection (as it would after a silent close); it gets no answer.
// The server library closes the socket itself afterwards.
void drop_connection(const httplib::Request& req) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    int fd = -1;
    try {
      fd = std::stoi(it->path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage peer{}, self{};
    socklen_t peer_len = sizeof peer, self_len = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0) continue;
    if (port_of(peer) != req.remote_port || port_of(self) != req.local_port) continue;
    constexpr std::string_view torn = "HTTP/1.1 2\r\n";
    (void)::send(fd, torn.data(), torn.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
}

// The media type of a Content-Type value, lower case, without its parameters.
std::string media_type(std::string_view content_type) {
  return lk::ascii_lower(lk::trim(content_type.substr(0, content_type.find(';'))));
}

// A fault's path is exact, or a prefix when it ends in "*".
bool fault_matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

Json default_settings() {
  return Json::parse(R"({
    "rev": 1, "updated_at": null,
    "defaults": {"share": {"gold": false, "bags": false, "bank": false}, "private": true, "levelling": false},
    "characters": [], "app": {"auto_update": null}})");
}

std::string mode_name(Fault::Mode m) {
  switch (m) {
    case Fault::Mode::Status: return "status";
    case Fault::Mode::Slow: return "slow";
    case Fault::Mode::Drop: return "drop";
  }
  return "status";
}

std::optional<Fault> fault_from_json(const Json& j, std::string& error) {
  Fault f;
  try {
    std::string mode = j.value("mode", "status");
    if (mode == "status") f.mode = Fault::Mode::Status;
    else if (mode == "slow") f.mode = Fault::Mode::Slow;
    else if (mode == "drop") f.mode = Fault::Mode::Drop;
    else throw std::runtime_error("mode must be status, slow or drop");
    f.path = j.value("path", f.path);
    f.skip = j.value("skip", f.skip);
    f.count = j.value("count", f.count);
    if (f.count == 0) throw std::runtime_error("count must be at least 1");
    f.status = j.value("status", f.status);
    f.delay_ms = j.value("delay_ms", f.delay_ms);
    if (j.contains("body")) f.body = j["body"];
    if (j.contains("headers"))
      for (const auto& [name, value] : j["headers"].items()) f.headers.emplace_back(name, value.get<std::string>());
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  return f;
}

}  // namespace

Site::Site(Options options) : options_(std::move(options)) {
  whoami_ = Json{{"discord_id", "100000000000000001"},
                 {"name", options_.name},
                 {"officer", options_.officer},
                 {"member", true},
                 {"profile_url", "/members/devsite-tester"},
                 {"key_id", "devkey1"}};
  settings_ = default_settings();
  talents_ = Json{{"rev", 0}, {"characters", Json::array()}};
  fs::create_directories(options_.data / "uploads");
  load_stored_uploads();
}

// Envelopes stored by an earlier run with this data folder count as received, so duplicates
// are recognised across restarts.
void Site::load_stored_uploads() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(options_.data / "uploads"))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    Json env = Json::parse(in, nullptr, false);
    if (!env.is_object() || !env["kind"].is_string() || !env["subject"].is_string() ||
        !env["idempotency_key"].is_string())
      continue;
    uploads_.push_back({uploads_.size() + 1, env["kind"], env["subject"], env["idempotency_key"],
                        file.filename().string(), 0});
  }
}

bool Site::apply_fault(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!fault_matches(it->path, req.path)) continue;
      if (it->skip > 0) {
        --it->skip;
        return false;
      }
      fault = *it;
      if (--it->count == 0) faults_.erase(it);
      break;
    }
    if (fault)
      requests_.push_back({{"method", req.method}, {"path", req.path}, {"fault", mode_name(fault->mode)}});
  }
  if (!fault) return false;
  switch (fault->mode) {
    case Fault::Mode::Drop:
      drop_connection(req);
      return true;
    case Fault::Mode::Slow:
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      return false;
    case Fault::Mode::Status:
      res.status = fault->status;
      for (const auto& [name, value] : fault->headers) res.set_header(name, value);
      if (!fault->body) {
        send_error(res, fault->status, "injected", fmt::format("devsite answered {} as told", fault->status));
      } else if (fault->body->is_string()) {
        res.set_content(fault->body->get<std::string>(), "text/html");
      } else {
        res.set_content(lk::dump_compact(*fault->body), "application/json");
      }
      return true;
  }
  return false;
}

bool Site::authorised(const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  const std::string_view prefix = "Bearer ";
  bool ok = header.starts_with(prefix) && header.size() > prefix.size();
  if (ok && !options_.keys.empty()) ok = options_.keys.count(header.substr(prefix.size())) > 0;
  if (!ok) send_error(res, 401, "bad_key", "This upload key is unknown or was revoked");
  return ok;
}

void Site::upload(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // As the website does: the envelope is JSON, sent gzip-compressed and said to be both.
  if (media_type(req.get_header_value("Content-Type")) != "application/json")
    return send_error(res, 415, "unsupported_media_type", "send the envelope as Content-Type: application/json");
  if (lk::ascii_lower(lk::trim(req.get_header_value("Content-Encoding"))) != "gzip")
    return send_error(res, 415, "unsupported_encoding", "send the envelope gzip-compressed, with Content-Encoding: gzip");
  // The server library inflates the body itself; Content-Length keeps the wire size.
  const std::size_t wire = req.get_header_value<std::uint64_t>("Content-Length");
  if (wire > kMaxUploadBytes)
    return send_error(res, 413, "too_large", fmt::format("{} bytes compressed", wire));
  if (req.body.size() > kMaxEnvelopeBytes)
    return send_error(res, 413, "too_large", fmt::format("{} bytes inflated", req.body.size()));
  Json env = Json::parse(req.body, nullptr, false);
  if (!env.is_object() || int_member(env, "v", 0) != 1 || !env.contains("kind") || !env["kind"].is_string() ||
      !env.contains("subject") || !env["subject"].is_string() || !env.contains("idempotency_key") ||
      !env["idempotency_key"].is_string())
    return send_error(res, 400, "bad_envelope", "not an envelope of version 1");
  const std::string kind = env["kind"], subject = env["subject"], key = env["idempotency_key"];
  if (req.get_header_value("Idempotency-Key") != key || req.get_header_value("X-LK-Kind") != kind)
    return send_error(res, 400, "bad_envelope", "Idempotency-Key and X-LK-Kind must match the envelope");

  std::lock_guard lock(mutex_);
  if (kind == "guildbank" && whoami_["officer"] != true)
    return send_error(res, 403, "not_officer", "Officers only");
  const std::int64_t talents_rev = int_member(talents_, "rev", 0);
  for (auto& u : uploads_) {
    if (u.key != key) continue;
    ++u.duplicates;
    return send_json(res, 200, Json{{"id", u.n}, {"duplicate", true}, {"talents_rev", talents_rev}});
  }
  StoredUpload stored{uploads_.size() + 1, kind, subject, key, "", 0};
  stored.file = fmt::format("{:06}_{}_{}.json", stored.n, kind, key);
  std::ofstream(options_.data / "uploads" / stored.file) << lk::dump_pretty(env) << '\n';
  uploads_.push_back(stored);
  send_json(res, 200, Json{{"id", stored.n}, {"duplicate", false}, {"talents_rev", talents_rev}});
}

void Site::control_fault(const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req);
  if (!body || !body->is_object()) return send_error(res, 400, "bad_fault", "send a JSON object");
  std::string error;
  auto fault = fault_from_json(*body, error);
  if (!fault) return send_error(res, 400, "bad_fault", error);
  std::lock_guard lock(mutex_);
  faults_.push_back(*fault);
  send_json(res, 200, Json{{"armed", faults_.size()}});
}

Json Site::received() const {
  std::lock_guard lock(mutex_);
  Json uploads = Json::array();
  for (const auto& u : uploads_)
    uploads.push_back({{"n", u.n},
                       {"kind", u.kind},
                       {"subject", u.subject},
                       {"key", u.key},
                       {"file", u.file},
                       {"duplicates", u.duplicates}});
  Json faults = Json::array();
  for (const auto& f : faults_)
    faults.push_back({{"mode", mode_name(f.mode)}, {"path", f.path}, {"skip", f.skip}, {"count", f.count}});
  return Json{{"uploads", uploads},
              {"installed", installed_},
              {"settings", settings_},
              {"settings_applied", settings_applied_},
              {"talents_applied", talents_applied_},
              {"whoami", whoami_},
              {"faults", faults},
              {"requests", requests_}};
}

std::string Site::page() const {
  const Json r = received();
  std::string html =
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>devsite</title>"
      "<style>body{font:14px system-ui;margin:2em}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}</style>"
      "<h1>devsite: what arrived</h1>";
  html += fmt::format("<h2>Uploads ({})</h2><table><tr><th>#</th><th>kind</th><th>subject</th><th>key</th>"
                      "<th>again</th><th>file</th></tr>",
                      r["uploads"].size());
  for (const auto& u : r["uploads"])
    html += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                        u["n"].get<std::uint64_t>(), escape_html(u["kind"].get<std::string>()),
                        escape_html(u["subject"].get<std::string>()), escape_html(u["key"].get<std::string>()),
                        u["duplicates"].get<std::uint64_t>(), escape_html(u["file"].get<std::string>()));
  html += "</table>";
  for (const char* section : {"installed", "settings_applied", "talents_applied", "faults", "whoami", "requests"})
    html += fmt::format("<h2>{}</h2><pre>{}</pre>", section, escape_html(lk::dump_pretty(r[section])));
  return html;
}

void Site::install(httplib::Server& server) {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/devsite/")) return httplib::Server::HandlerResponse::Unhandled;
    return apply_fault(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (req.path.starts_with("/devsite/") || req.path == "/") return;
    std::lock_guard lock(mutex_);
    requests_.push_back({{"method", req.method}, {"path", req.path}, {"status", res.status}});
  });

  server.Get("/api/upload/whoami", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(mutex_);
    send_json(res, 200, whoami_);
  });
  server.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) { upload(req, res); });
  server.Post("/api/upload/installed", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = json_body(req);
    if (!body) return send_error(res, 400, "bad_json", "the report is not JSON");
    std::lock_guard lock(mutex_);
    installed_.push_back(*body);
    res.status = 204;
  });
  server.Post("/api/upload/settings/app", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = json_body(req);
    if (!body || !body->is_object() || !(*body)["auto_update"].is_boolean())
      return send_error(res, 400, "bad_request", "send {\"auto_update\": true or false}");
    std::lock_guard lock(mutex_);
    settings_["app"]["auto_update"] = (*body)["auto_update"];
    settings_["rev"] = int_member(settings_, "rev", 0) + 1;
    send_json(res, 200, Json{{"rev", settings_["rev"]}});
  });
  server.Get("/api/upload/settings", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(mutex_);
    send_json(res, 200, settings_);
  });
  server.Get("/api/upload/talents", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(mutex_);
    send_json(res, 200, talents_);
  });
  for (auto [path, list] : {std::pair{"/api/upload/settings/applied", &settings_applied_},
                            std::pair{"/api/upload/talents/applied", &talents_applied_}}) {
    server.Post(path, [this, list](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      auto body = json_body(req);
      if (!body || !body->is_object() || !(*body)["rev"].is_number_integer())
        return send_error(res, 400, "bad_request", "send {\"rev\": integer}");
      std::lock_guard lock(mutex_);
      list->push_back((*body)["rev"]);
      send_json(res, 200, Json{{"ok", true}});
    });
  }

  // Control routes for tests and demos.
  server.Post("/devsite/fault", [this](const httplib::Request& req, httplib::Response& res) { control_fault(req, res); });
  for (auto [path, member] : {std::pair{"/devsite/whoami", &whoami_}, std::pair{"/devsite/settings", &settings_},
                              std::pair{"/devsite/talents", &talents_}}) {
    server.Post(path, [this, member](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "bad_request", "send a JSON object");
      std::lock_guard lock(mutex_);
      *member = *body;
      send_json(res, 200, Json{{"ok", true}});
    });
  }
  server.Get("/devsite/received",
             [this](const httplib::Request&, httplib::Response& res) { send_json(res, 200, received()); });
  server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(), "text/html; charset=utf-8");
  });
  if (options_.downloads) server.set_mount_point("/downloads", options_.downloads->string());
}

}  // namespace devsite
