#include "core/json_io.h"

#include <gtest/gtest.h>

#include <string>

namespace lk {
namespace {

std::string nested(std::size_t depth, char open, char close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? R"({"a":)" : "[";
  text += "1";
  text += std::string(depth, close);
  return text;
}

// Copying, comparing and freeing a document recurse once per level: a deep one, in any of the
// program's files or a request body, must be refused before it is built.
TEST(JsonIo, NestingDeeperThanTheLimitIsRefused) {
  const struct {
    std::size_t depth;
    bool ok;
  } cases[] = {{1, true}, {kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false}, {50'000, false}};
  for (const auto& c : cases)
    for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
      SCOPED_TRACE(std::to_string(c.depth) + open);
      const std::string text = nested(c.depth, open, close);
      const auto sorted = parse_json_strict(text);
      const auto ordered = parse_ordered_json_strict(text);
      EXPECT_EQ(sorted.has_value(), c.ok);
      EXPECT_EQ(ordered.has_value(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(sorted.error(), "nested deeper than 128 levels");
      }
    }
  // Only open ones count: many side by side are fine.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += std::string(i ? "," : "") + nested(100, '[', ']');
  EXPECT_TRUE(parse_json_strict(wide + "]"));
}

}  // namespace
}  // namespace lk
