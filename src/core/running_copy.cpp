#include "core/running_copy.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "core/home.h"
#include "core/json_fields.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/loopback.h"

namespace lk {
namespace {

using namespace std::chrono_literals;

struct ControlFile {
  std::uint64_t port = 0;
  std::string token;
};

std::optional<Json> read_control_json() {
  auto text = platform::read_file(home_file("control.json"));
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::uint64_t> port_of(const Json& control) {
  auto it = control.find("port");
  if (it == control.end()) return std::nullopt;
  return json_to_u64(*it);
}

Result<ControlFile> read_control_file() {
  auto control = read_control_json();
  if (!control) return fail("control.json is missing or unreadable");
  auto port = port_of(*control);
  auto token = control->find("token");
  if (!port || token == control->end() || !token->is_string()) return fail("control.json names no port and token");
  return ControlFile{*port, token->get<std::string>()};
}

}  // namespace

Result<void> forward_to_running(std::string_view path, const Json& body) {
  auto control = read_control_file();
  if (!control) return fail(control.error());
  platform::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}{}", control->port, path);
  request.headers = {{"X-LK-Token", control->token}, {"Content-Type", "application/json"}};
  request.body = dump_compact(body);
  request.allow_plain_http = true;
  request.total_timeout = 5s;
  request.connect_timeout = 5s;
  auto answer = platform::make_http_agent()->send(request);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail(fmt::format("the running copy answered {}", answer->status));
  return {};
}

void ask_running_to_quit() {
  if (!forward_to_running("/api/quit", Json::object())) return;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(400ms);
    auto control = read_control_json();
    if (!control) break;
    auto port = port_of(*control);
    if (!port || *port > 65535) break;
    if (!platform::loopback_port_accepts(static_cast<std::uint16_t>(*port), 300ms)) break;
  }
  std::this_thread::sleep_for(600ms);
}

}  // namespace lk
