// devsite: a stand-in for the guild website on 127.0.0.1, for tests, demos and `./dev run`.
// See README.md next to this file for the routes and the control API.
#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/life.h"
#include "site.h"

namespace {

constexpr const char* kUsage = R"(usage: devsite [options]
  --port N          listen on 127.0.0.1:N; 0 (the default) picks a free port
  --port-file FILE  write the port to FILE once listening (replaced atomically)
  --data DIR        store accepted envelopes in DIR/uploads (default: a new temporary folder)
  --downloads DIR   serve DIR under /downloads/ (manifest.json and release files)
  --key KEY         accept only this upload key (repeatable; default: any non-empty key)
  --name NAME       the account's display name in whoami
  --officer         the account is a guild officer (guild bank uploads are accepted)
)";

int usage_error(const std::string& text) {
  std::cerr << "devsite: " << text << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  devsite::Options options;
  int port = 0;
  std::optional<fs::path> port_file;
  std::optional<fs::path> data;

  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--officer") {
      options.officer = true;
    } else if (a == "--port" || a == "--port-file" || a == "--data" || a == "--downloads" || a == "--key" ||
               a == "--name") {
      if (!(v = value())) return usage_error(a + " needs a value");
      if (a == "--port") {
        try {
          port = std::stoi(*v);
        } catch (...) {
          return usage_error("--port needs a number");
        }
        if (port < 0 || port > 65535) return usage_error("--port needs a number from 0 to 65535");
      }
      if (a == "--port-file") port_file = *v;
      if (a == "--data") data = *v;
      if (a == "--downloads") options.downloads = *v;
      if (a == "--key") options.keys.insert(*v);
      if (a == "--name") options.name = *v;
    } else {
      return usage_error("unknown option " + a);
    }
  }

  if (!data) {
    std::random_device rd;
    data = fs::temp_directory_path() / fmt::format("devsite-{:08x}", rd());
  }
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return usage_error(fmt::format("cannot create {}: {}", data->string(), ec.message()));
  options.data = *data;

  devsite::Site site(options);
  httplib::Server server;
  server.set_payload_max_length(8 * 1024 * 1024);
  site.install(server);

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "devsite: cannot listen on 127.0.0.1\n";
    return 1;
  }
  if (port_file) {
    if (auto written = lk::platform::replace_file(*port_file, fmt::format("{}\n", port)); !written) {
      std::cerr << "devsite: " << written.error() << "\n";
      return 1;
    }
  }
  std::cout << fmt::format("devsite listening on http://127.0.0.1:{}/ (data in {})", port, data->string())
            << std::endl;

  std::thread stopper([&server] {
    lk::platform::wait_for_termination_request();
    server.stop();
  });
  stopper.detach();
  server.listen_after_bind();
  return 0;
}
