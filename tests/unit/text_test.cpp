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
      {"ÆLFRÍC ØRN ÑOÑO", "ælfríc ørn ñoño"},  // Latin-1
      {"×ßÿ", "×ßÿ"},  // the sign of multiplication and small letters stay
      {"ŁUKASZ ŰŹŸ", "łukasz űźÿ"},  // Latin Extended-A
      {"İı", "iı"},  // capital I with a dot becomes plain i; dotless i stays
      {"ДМИТРИЙ ЁЖ", "дмитрий ёж"},  // Cyrillic
      {"ΑΘΗΝΑ ΏΣ", "αθηνα ώσ"},  // Greek
      {"ẞẠỸ", "ßạỹ"},  // Latin Extended Additional
      {"가中😀", "가中😀"},  // no case
      {"AÿÃ", "aÿÃ"},  // bytes that are not UTF-8 stay
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower(text), lower) << text;
}

}  // namespace
}  // namespace lk
