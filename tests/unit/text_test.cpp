#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lk {
namespace {

TEST(TrimUnicodeSpace, TakesEveryKindOfWhiteSpaceOffBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  key\r\n", "key"},
      {"\u00a0\u3000key\u2028\u202f", "key"},  // no-break, ideographic, line separator, narrow no-break
      {"\u00a0a\u00a0b\u00a0", "a\u00a0b"},
      {"\u200bkey", "\u200bkey"},  // a zero-width space is not white space
      {"\xff key \xff", "\xff key \xff"},
      {" key\xe3\x80", "key\xe3\x80"},  // a character cut short stays
      {"\u00a0 \t", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

}  // namespace
}  // namespace lk
