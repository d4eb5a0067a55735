#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "combatlog/fields.h"

namespace lk {
namespace {

std::vector<std::string> split(std::string_view text, SplitUntil until = SplitUntil::End) {
  FieldSpans spans;
  split_fields(text, spans, until);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < spans.size(); ++i) out.emplace_back(text.substr(spans[i].begin, spans[i].end - spans[i].begin));
  return out;
}

// The field grammar read byte by byte, as plainly as it is written down.
std::vector<std::string> reference_split(std::string_view t, SplitUntil until) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t next;
    bool bracketed;
    if (i < t.size() && t[i] == '"') {
      std::size_t close = i + 1;
      while (close < t.size() && t[close] != '"') ++close;
      out.emplace_back(t.substr(i + 1, close - i - 1));
      bracketed = i + 1 < close && (t[i + 1] == '(' || t[i + 1] == '[');
      next = close >= t.size() ? t.size() : t.find(',', close + 1);
    } else {
      std::size_t j = i;
      int depth = 0;
      bool quoted = false;
      for (; j < t.size(); ++j) {
        const char c = t[j];
        if (c == ',' && depth == 0 && !quoted) break;
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '(' || c == '[')) ++depth;
        else if (!quoted && (c == ')' || c == ']') && depth > 0) --depth;
      }
      out.emplace_back(t.substr(i, j - i));
      bracketed = i < j && (t[i] == '(' || t[i] == '[');
      next = j;
    }
    if (next >= t.size() || (bracketed && until == SplitUntil::FirstBracketed)) break;
    i = next + 1;
  }
  return out;
}

TEST(FieldSplitting, Cases) {
  const std::string long_plain = std::string(70, 'a') + "," + std::string(60, 'b') + ",c";
  const struct {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}},
      {"a,,b,", {"a", "", "b", ""}},
      {R"("Name-Realm",0x514)", {"Name-Realm", "0x514"}},
      {R"("a,b",c)", {"a,b", "c"}},                       // a comma inside quotes
      {R"("a"junk,c)", {"a", "c"}},                        // text after the closing quote is dropped
      {R"("open)", {"open"}},                              // unclosed quote runs to the end
      {"(1,2),[3,(4,5)],x", {"(1,2)", "[3,(4,5)]", "x"}},  // commas inside brackets do not split
      {"a(b,c)d,e", {"a(b,c)d", "e"}},
      {"a)b,c", {"a)b", "c"}},                             // a stray closer changes nothing
      {R"(a"b,c"d,e)", {R"(a"b,c"d)", "e"}},               // quotes inside an unquoted field
      {long_plain, {std::string(70, 'a'), std::string(60, 'b'), "c"}},
      {std::string(63, 'x') + R"(,"q,r",)" + std::string(64, 'y'), {std::string(63, 'x'), "q,r", std::string(64, 'y')}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.fields) << c.text;
  EXPECT_EQ(split(R"(a,"(b",c)", SplitUntil::FirstBracketed), (std::vector<std::string>{"a", "(b"}));
  EXPECT_EQ(split("a,[1,2],c", SplitUntil::FirstBracketed), (std::vector<std::string>{"a", "[1,2]"}));
}

// Random texts dense in quotes, brackets and commas, of lengths around the 64-byte windows the
// splitter works in, split both ways.
TEST(FieldSplitting, AgreesWithTheGrammarOnRandomTexts) {
  std::mt19937 rng(20261215);
  const std::string alphabet = "\",()[]ab1 ";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 300, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    for (const SplitUntil until : {SplitUntil::End, SplitUntil::FirstBracketed})
      ASSERT_EQ(split(text, until), reference_split(text, until)) << text;
  }
}

}  // namespace
}  // namespace lk
