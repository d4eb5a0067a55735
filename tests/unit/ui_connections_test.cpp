// What the local server makes of a request head before any HTTP work: complete or not, too
// large, and whether a body follows.
#include <gtest/gtest.h>

#include <string>

#include "ui/connections.h"

namespace lk {
namespace {

TEST(ConnectionHead, CompletenessLimitsAndBodiesAsATable) {
  const std::string start = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  std::string lines;
  for (int i = 0; i < 99; ++i) lines += "X: y\r\n";
  struct Case {
    const char* name;
    std::string received;
    HeadState state;
    bool body;
  };
  const Case cases[] = {
      {"nothing yet", "", HeadState::Incomplete, false},
      {"headers without their blank line", start, HeadState::Incomplete, false},
      {"lines ended by LF alone never end the head", "GET / HTTP/1.1\nHost: x\n\n", HeadState::Incomplete, false},
      {"a whole head", start + "\r\n", HeadState::Complete, false},
      {"Content-Length 0", start + "Content-Length: 0\r\n\r\n", HeadState::Complete, false},
      {"Content-Length, any case and spacing", start + "content-LENGTH:  12 \r\n\r\n", HeadState::Complete, true},
      {"a negative Content-Length", start + "Content-Length: -1\r\n\r\n", HeadState::Complete, true},
      {"chunked", start + "Transfer-Encoding: chunked\r\n\r\n", HeadState::Complete, true},
      {"header names in the body do not count", start + "\r\nContent-Length: 5\r\n\r\n", HeadState::Complete, false},
      {"a large body after a small head", start + "Content-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'x'),
       HeadState::Complete, true},
      {"100 lines", start.substr(0, start.find('\n') + 1) + lines + "\r\n", HeadState::Complete, false},
      {"101 lines", start + lines + "\r\n", HeadState::TooLarge, false},
      {"101 lines, before the head ends", start + lines, HeadState::TooLarge, false},
      {"a head of 32 KiB", start + "X: " + std::string(32 * 1024 - start.size() - 5, 'a') + "\r\n\r\n",
       HeadState::Complete, false},
      {"a byte over 32 KiB", start + "X: " + std::string(32 * 1024 - start.size() - 4, 'a') + "\r\n\r\n",
       HeadState::TooLarge, false},
      {"32 KiB and one byte with no end yet", std::string(32 * 1024 + 1, 'a'), HeadState::TooLarge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadCheck check = check_head(c.received);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.declares_body, c.body);
  }
}

}  // namespace
}  // namespace lk
