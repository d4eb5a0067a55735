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
  // The special bytes, and others that share their low four bits or differ from them in one bit.
  std::string similar;
  for (const unsigned char c : std::string_view("\",()[]"))
    for (const unsigned char other : {c ^ 0x80, c ^ 0x10, c ^ 0x40, c ^ 0x01, c | 0xF0})
      similar += static_cast<char>(other);
  for (const std::string& alphabet : {std::string("\",()[]ab1 "), std::string("\",,,\"\"ab1 "), "\",()[]a" + similar}) {
    for (int round = 0; round < 20000; ++round) {
      std::string text(rng() % 300, ' ');
      for (char& c : text) c = alphabet[rng() % alphabet.size()];
      for (const SplitUntil until : {SplitUntil::End, SplitUntil::FirstBracketed})
        ASSERT_EQ(split(text, until), reference_split(text, until)) << testing::PrintToString(text);
    }
  }
}

// UTF-8 checked byte by byte as the standard's table of well-formed sequences has it; each
// maximal invalid subpart becomes one U+FFFD.
std::string reference_utf8(std::string_view t) {
  std::string out;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char b = byte(i);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      out += t[i++];
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    std::size_t k = 1;
    for (; k <= need && i + k < t.size(); ++k) {
      const unsigned char c = byte(i + k);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    }
    if (need > 0 && k == need + 1) out += t.substr(i, k);
    else out += "\xEF\xBF\xBD";
    i += need > 0 && k == need + 1 ? k : std::max<std::size_t>(k, 1);
  }
  return out;
}

// Names with accents, Nordic and Cyrillic letters between ASCII runs of every length (so
// sequences fall on each side of the 8- and 16-byte steps), with bytes broken at random.
TEST(Utf8, RepairAgreesWithTheStandardOnRandomTexts) {
  const std::vector<std::string> pieces = {"a", "Player-4184-0A1B2C3D", ",0x514,", "\xC3\xA9", "\xC3\xB0",
                                           "\xD0\xAF\xD1\x80", "\xE2\x82\xAC", "\xF0\x9F\x90\xBA", "\xED\x9F\xBF",
                                           "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  std::mt19937 rng(20261218);
  std::string scratch;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    while (text.size() < rng() % 200) text += pieces[rng() % pieces.size()];
    for (int cuts = rng() % 3; cuts > 0 && !text.empty(); --cuts) text[rng() % text.size()] = static_cast<char>(rng());
    const std::string expected = reference_utf8(text);
    const std::string_view got = valid_utf8(text, scratch);
    ASSERT_EQ(got, expected) << testing::PrintToString(text);
    EXPECT_EQ(got.data() == text.data(), expected == text) << "a valid text is handed back as it is";
  }
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Z\xFCl", "Z" + r + "l"},                      // Latin-1
      {"\xE2\x82", r},                                // cut short at the end
      {"\xF0\x9F\x90x", r + "x"},                      // cut short before x
      {"\xC0\xAF", r + r},                            // overlong: no lead byte
      {"\xE0\x80\xAF", r + r + r},                     // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                     // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},              // past U+10FFFF
      {"\x80\xBFx\xFE", r + r + "x" + r},               // lone continuations, a byte never used
      {std::string(15, 'a') + "\xC3\xA9" + std::string(15, 'b') + "\xC3", std::string(15, 'a') + "\xC3\xA9" + std::string(15, 'b') + r},
  };
  std::string scratch;
  for (const auto& [text, expected] : cases) EXPECT_EQ(valid_utf8(text, scratch), expected) << testing::PrintToString(text);
}

}  // namespace
}  // namespace lk
