// One GET through the program's HTTP client: prints "status N" or "error: TEXT" and exits 0 or
// 1. The CA check runs it where only one place holds the test CA.
#include <cstdio>

#include "platform/http.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: https_probe URL\n");
    return 2;
  }
  lk::platform::HttpRequest request;
  request.url = argv[1];
  request.user_agent = "https_probe";
  request.total_timeout = std::chrono::seconds(20);
  const auto answer = lk::platform::make_http_agent()->send(request);
  if (!answer) {
    std::printf("error: %s\n", answer.error().c_str());
    return 1;
  }
  std::printf("status %u\n", static_cast<unsigned>(answer->status));
  return 0;
}
