// Arbitrary answers from the website through the answer reading and the error kinds.
// Input: two bytes of status, then header lines "Name: value\n" up to an empty line, then
// the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "site/api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  lk::platform::HttpResponse response;
  response.status = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  in.remove_prefix(2);
  for (;;) {
    auto end = in.find('\n');
    if (end == std::string_view::npos || end == 0) {
      in.remove_prefix(end == 0 ? 1 : 0);
      break;
    }
    std::string_view line = in.substr(0, end);
    in.remove_prefix(end + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  if (!in.empty() && in.front() != '!') response.body = std::string(in);  // "!" stands for an unreadable body

  lk::SiteAnswer answer = lk::read_answer(response);
  lk::ApiError error = lk::error_from_answer(answer.status, answer.body);
  (void)error.display();
  (void)lk::whoami_from_answer(answer.body);
  return 0;
}
