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

// Expected values from Python's str.lower (Unicode's data), which agrees with the simple
// mapping for every character here.
TEST(UnicodeLower, LowersTheLettersOfCharacterNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Thrall", "thrall"},
      {"\u00c6LFR\u00cdC \u00d8RN \u00d1O\u00d1O", "\u00e6lfr\u00edc \u00f8rn \u00f1o\u00f1o"},  // Latin-1
      {"\u00d7\u00df\u00ff", "\u00d7\u00df\u00ff"},  // the sign of multiplication and small letters stay
      {"\u0141UKASZ \u0170\u0179\u0178", "\u0142ukasz \u0171\u017a\u00ff"},  // Latin Extended-A
      {"\u0130\u0131", "i\u0131"},  // capital I with a dot becomes plain i; dotless i stays
      {"\u0414\u041c\u0418\u0422\u0420\u0418\u0419 \u0401\u0416",
       "\u0434\u043c\u0438\u0442\u0440\u0438\u0439 \u0451\u0436"},                          // Cyrillic
      {"\u0391\u0398\u0397\u039d\u0391 \u038f\u03a3", "\u03b1\u03b8\u03b7\u03bd\u03b1 \u03ce\u03c3"},  // Greek
      {"\u1e9e\u1ea0\u1ef8", "\u00df\u1ea1\u1ef9"},  // Latin Extended Additional
      {"\uac00\u4e2d\U0001F600", "\uac00\u4e2d\U0001F600"},  // no case
      {"A\xff\xc3", "a\xff\xc3"},  // bytes that are not UTF-8 stay
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower(text), lower) << text;
}

}  // namespace
}  // namespace lk
