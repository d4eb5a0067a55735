#include "game/savedvars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "core/json_io.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace lk {
namespace {

// The whole file as compact JSON, or the error as shown to people.
std::string read(std::string input) {
  auto tree = sv::parse_file(std::move(input));
  return tree ? dump_compact(sv::to_json(tree->root())) : tree.error().text();
}

struct Case {
  std::string input;
  std::string want;
};

void expect_reads(const std::vector<Case>& cases) {
  for (const auto& [input, want] : cases) EXPECT_EQ(read(input), want) << input;
}

TEST(SavedVarsReader, ReadsTablesIntoArraysAndObjects) {
  expect_reads({
      {R"(X = { ["a"] = { 1, 2, "x\"y" }, [16] = true })", R"({"X":{"16":true,"a":[1,2,"x\"y"]}})"},
      {"X = {}", R"({"X":{}})"},
      {"X = { }", R"({"X":{}})"},
      {R"(X = { [2] = "b", [1] = "a" })", R"({"X":["a","b"]})"},
      {R"(X = { [1] = "a", [3] = "c" })", R"({"X":{"1":"a","3":"c"}})"},
      {R"(X = { [0] = "z" })", R"({"X":{"0":"z"}})"},
      {"X = { 1, nil, 3 }", R"({"X":{"1":1,"3":3}})"},
      {"X = { 1, 2, nil }", R"({"X":[1,2]})"},
      {"X = { nil }", R"({"X":{}})"},
      {"X = { true, false, nil, x = nil }", R"({"X":[true,false]})"},
      {R"(X = { "a", "b", x = 1, [10] = "ten" })", R"({"X":{"1":"a","10":"ten","2":"b","x":1}})"},
      {"X = { 1; 2; 3; }", R"({"X":[1,2,3]})"},
      {"X = { { {} }, {} }", R"({"X":[[{}],{}]})"},
      {"X = { 1, 1e999, 3 }", R"({"X":{"1":1,"3":3}})"},
  });
}

TEST(SavedVarsReader, TurnsKeysIntoText) {
  expect_reads({
      {R"(X = { [1.0] = "a" })", R"({"X":["a"]})"},
      {R"(X = { [1.5] = "a" })", R"({"X":{"1.5":"a"}})"},
      {R"(X = { [true] = 1, [false] = 2 })", R"({"X":{"false":2,"true":1}})"},
      {R"(X = { [-2.5e-7] = 1, [1e20] = 2, [-0.0] = 3 })", R"({"X":{"-0.00000025":1,"0":3,"100000000000000000000":2}})"},
      // Whole doubles below 9e15 are integers; from 9e15 on they are written out in full.
      {R"(X = { [8999999999999999.0] = 1, [9e15] = 2 })", R"({"X":{"8999999999999999":1,"9000000000000000":2}})"},
      {R"(X = { [9223372036854775807] = 1, [-7] = 2 })", R"({"X":{"-7":2,"9223372036854775807":1}})"},
      // Integer keys sort as text among the other keys.
      {R"(X = { [10] = 1, [9] = 2, b = 3, ["A"] = 4 })", R"({"X":{"10":1,"9":2,"A":4,"b":3}})"},
      // A text key beats an integer key with the same text, in either order; otherwise the later one counts.
      {R"(X = { [1] = "a", ["1"] = "b" })", R"({"X":{"1":"b"}})"},
      {R"(X = { ["1"] = "b", [1] = "a" })", R"({"X":{"1":"b"}})"},
      {R"(X = { a = 1, a = 2, [3] = 1, [3] = 2 })", R"({"X":{"3":2,"a":2}})"},
      {R"(X = { "p", [1] = "q" })", R"({"X":["q"]})"},
      {R"(X = { [ [[long]] ] = 1, ["é"] = 2 })", R"({"X":{"long":1,"é":2}})"},
      {"X = { [nil] = 1 }", "SavedVariables line 1: unsupported table key"},
      {"X = { [{}] = 1 }", "SavedVariables line 1: unsupported table key"},
      {"X = { [1e999] = 1 }", "SavedVariables line 1: unsupported table key"},
      // The error is placed after the value.
      {"X = { [nil] = {\n\n} }", "SavedVariables line 3: unsupported table key"},
  });
}

TEST(SavedVarsReader, SortsBigTablesAndKeepsTheLastOfEachKey) {
  // Keys in reverse order, each written twice; the second value counts.
  std::string input = "X = {";
  std::string want = R"({"X":{)";
  for (int i = 40; i >= 1; --i) input += fmt::format(" k{:02} = {}, [{}] = 0, [{}] = {},", i, -i, i * 3, i * 3, i);
  for (int i = 40; i >= 1; --i) input += fmt::format(" k{:02} = {},", i, i);
  for (int i = 1; i <= 40; ++i) want += fmt::format(R"("{}":{},)", i * 3, i);
  std::string texts;
  for (int i = 1; i <= 40; ++i) texts += fmt::format(R"("k{:02}":{},)", i, i);
  auto parsed = parse_json_strict(read(input + " }"));
  ASSERT_TRUE(parsed.has_value());
  auto expected = parse_json_strict(want + texts.substr(0, texts.size() - 1) + "}}");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*parsed, *expected);

  // A long list written backwards is still an array.
  std::string list = "X = {";
  for (int i = 100; i >= 1; --i) list += fmt::format("[{}] = {},", i, i);
  auto array = parse_json_strict(read(list + "}"));
  ASSERT_TRUE(array.has_value());
  ASSERT_TRUE((*array)["X"].is_array());
  EXPECT_EQ((*array)["X"].size(), 100u);
  EXPECT_EQ((*array)["X"][99], 100);
}

TEST(SavedVarsReader, ReadsNumbers) {
  expect_reads({
      {"X = 0x10 Y = -0x10 Z = 0XaB", R"({"X":16,"Y":-16,"Z":171})"},
      {"X = 0x7fffffffffffffff", R"({"X":9223372036854775807})"},
      {"X = 0x", "SavedVariables line 1: bad hex number"},
      {"X = -0x", "SavedVariables line 1: bad hex number"},
      {"X = 0x8000000000000000", "SavedVariables line 1: bad hex number"},
      {"X = { 0x1.8 }", "SavedVariables line 1: expected ',' or '}'"},  // no hexadecimal fractions
      {"X = 9223372036854775807 Y = -9223372036854775808", R"({"X":9223372036854775807,"Y":-9223372036854775808})"},
      {"X = 9223372036854775808", R"({"X":9.223372036854776e+18})"},
      {"X = -9223372036854775809", R"({"X":-9.223372036854776e+18})"},
      {"X = 1e999 Y = -1e999", R"({"X":null,"Y":null})"},
      {"X = 1e-999", R"({"X":0.0})"},
      {"X = 1e5 Y = 1.0 Z = 5.", R"({"X":100000.0,"Y":1.0,"Z":5.0})"},
      {"X = .5 Y = -.5 Z = 2.5E-3", R"({"X":0.5,"Y":-0.5,"Z":0.0025})"},
      {"X = 1e+2 Y = 1E-2", R"({"X":100.0,"Y":0.01})"},
      {"X = 7 Y = 007 Z = -0", R"({"X":7,"Y":7,"Z":0})"},
      {"X = 0.30000000000000004", R"({"X":0.30000000000000004})"},
      {"X = -", "SavedVariables line 1: bad number"},
      {"X = - 1", "SavedVariables line 1: bad number"},
      {"X = .", "SavedVariables line 1: bad number"},
      {"X = 1.2.3", "SavedVariables line 1: bad number"},
      {"X = 1e", "SavedVariables line 1: bad number"},
      {"X = 1e+", "SavedVariables line 1: bad number"},
  });
}

TEST(SavedVarsReader, ReadsStrings) {
  expect_reads({
      {R"(X = "\65")", R"({"X":"A"})"},
      {R"(X = "\256")", "SavedVariables line 1: escape too large"},
      {R"(X = "\1234")", R"({"X":"{4"})"},
      {R"(X = "\x41\z\u")", R"({"X":"\\x41\\z\\u"})"},
      {R"(X = "\n\t\r\a\b\f\v\\\"\'")", R"({"X":"\n\t\r\u0007\b\f\u000b\\\"'"})"},
      {R"(X = "\0\00\000")", R"({"X":"\u0000\u0000\u0000"})"},
      {"X = 'it''s'", "SavedVariables line 1: expected a variable name"},
      {R"(X = 'say "hi"')", R"({"X":"say \"hi\""})"},
      {"X = \"a\\\nb\" Y = \"a\\\r\nb\" Z = \"a\\\r\rb\"", R"({"X":"a\nb","Y":"a\nb","Z":"a\n\rb"})"},
      {"X = \"raw\nline\r\"", R"({"X":"raw\nline\r"})"},
      {"X = [==[\n]]x]==]", R"({"X":"]]x"})"},
      {"X = [[\r\na]] Y = [[\n\nb]] Z = [[]]", R"({"X":"\r\na","Y":"\nb","Z":""})"},
      {"X = [=[a]]b]==]c]=]", R"({"X":"a]]b]==]c"})"},
      {R"(X = [[\n \65]])", R"({"X":"\\n \\65"})"},
      {"X = [=x", "SavedVariables line 1: unexpected '['"},
      {"X = \"abc", "SavedVariables line 1: unterminated string"},
      {"X = \"abc\\", "SavedVariables line 1: unterminated escape"},
      {"X = \"a\\nb", "SavedVariables line 1: unterminated string"},
      {"X = [==[abc]=]", "SavedVariables line 1: unterminated long string"},
  });
}

TEST(SavedVarsReader, DecodesUtf8LossilyOneReplacementPerBadSequence) {
  expect_reads({
      {"X = \"Z\xC3\xBCl'jin \xF0\x9F\x90\x89\"", "{\"X\":\"Z\xC3\xBCl'jin \xF0\x9F\x90\x89\"}"},
      {R"(X = "\195\188")", "{\"X\":\"\xC3\xBC\"}"},
      {"X = \"Z\xFCl\"", "{\"X\":\"Z\xEF\xBF\xBDl\"}"},                        // Latin-1
      {"X = \"\xE2\x82\"", "{\"X\":\"\xEF\xBF\xBD\"}"},                       // cut short at the end
      {"X = \"\xF0\x9F\x90x\"", "{\"X\":\"\xEF\xBF\xBDx\"}"},                 // cut short before x
      {"X = \"\xC0\xAF\"", "{\"X\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},           // overlong: no lead byte
      {"X = \"\xE0\x80\xAF\"", "{\"X\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"X = \"\xED\xA0\x80\"", "{\"X\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},  // surrogate
      {"X = \"\xF4\x90\x80\x80\"", "{\"X\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"X = \"\x80\xBFx\xFE\"", "{\"X\":\"\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\"}"},
      {"X = [[\xFF]] Y = { [\"\xFF\"] = 1 }", "{\"X\":\"\xEF\xBF\xBD\",\"Y\":{\"\xEF\xBF\xBD\":1}}"},
  });
}

TEST(SavedVarsReader, ReadsAssignmentsWhitespaceAndComments) {
  expect_reads({
      {"A = 1 B = 2", R"({"A":1,"B":2})"},
      {"A = 1; A = 2;", R"({"A":2})"},
      {"A = 1 ; ; B = 2", "SavedVariables line 1: expected a variable name"},
      {"X = nil", R"({"X":null})"},
      {"_x9 = true", R"({"_x9":true})"},
      {"\xEF\xBB\xBF  \t\r\n\f-- only comments\n--[==[ block\n]==]", "{}"},
      {"", "{}"},
      {"\xEF\xBB", "SavedVariables line 1: expected a variable name"},
      {"X = 1 --[[ never closed", R"({"X":1})"},
      {"X = --[[ inside ]] 1 -- after", R"({"X":1})"},
      {"X = { 1, -- [1]\n 2, -- [2]\n}", R"({"X":[1,2]})"},
      {"X = {\n--[=x only a line comment ]=]\n1 }", R"({"X":[1]})"},
      {"X = { a --[[ c ]] = 1, b\n=\n2 }", R"({"X":{"a":1,"b":2}})"},
      {"X = -1", R"({"X":-1})"},
      {"X = 1\v", "SavedVariables line 1: expected a variable name"},  // VT is not whitespace
  });
}

TEST(SavedVarsReader, LimitsNesting) {
  auto nested = [](int depth) { return "X = " + std::string(depth, '{') + std::string(depth, '}'); };
  EXPECT_EQ(read(nested(64)).substr(0, 12), R"({"X":[[[[[[[)");
  EXPECT_EQ(read(nested(65)), "SavedVariables line 1: tables nested too deeply");
  // Key expressions count too.
  EXPECT_EQ(read("X = " + std::string(64, '{') + "[{}] = 1" + std::string(64, '}')),
            "SavedVariables line 1: tables nested too deeply");
}

TEST(SavedVarsReader, ReportsErrorsWithTheirLine) {
  expect_reads({
      {"A = 1\nB = {\n  x = ,\n}", "SavedVariables line 3: expected a value"},
      {"A = 1\n\n9 = 2", "SavedVariables line 3: expected a variable name"},
      {"A\n\n1", "SavedVariables line 3: expected '='"},
      {"A = { [1\n\n= 2 }", "SavedVariables line 3: expected ']'"},
      {"A = { [1]\n\n2 }", "SavedVariables line 3: expected '='"},
      {"A = { 1\n\n2 }", "SavedVariables line 3: expected ',' or '}'"},
      {"A = { 1,\n\n", "SavedVariables line 3: unterminated table"},
      {"A = { 1\n\n", "SavedVariables line 3: unterminated table"},
      {"A = { x\n\n", "SavedVariables line 1: expected a value"},
      {"A =\n\n", "SavedVariables line 3: unexpected end of file"},
      {"A = { [\n\n", "SavedVariables line 3: unexpected end of file"},
      {"A = foo", "SavedVariables line 1: expected a value"},
      {"A = \"x\ny\n", "SavedVariables line 3: unterminated string"},
      {"A = [[\n\n", "SavedVariables line 3: unterminated long string"},
      {"A = { 1,\n1.2.3 }", "SavedVariables line 2: bad number"},
  });
}

TEST(SavedVarsReader, ReadVariableTakesOutOneName) {
  const std::string file = "A = { x = 1 } B = nil C = 'c'";
  auto a = sv::read_variable(file, "A");
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ(dump_compact(sv::to_json(***a)), R"({"x":1})");
  EXPECT_EQ((**a)->get("x").as_int(), 1);

  auto b = sv::read_variable(file, "B");
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_TRUE((**b)->is_null());

  auto missing = sv::read_variable(file, "LarkspurDB");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto broken = sv::read_variable("A = {", "A");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), (sv::ParseError{"unterminated table", 1}));
}

TEST(SavedVarsReader, ValuesAnswerLookupsOfAnyShape) {
  auto tree = sv::parse_file(R"(X = { list = { 1, 2.5, "s" }, flag = true, [3] = 'three' })");
  ASSERT_TRUE(tree.has_value());
  const sv::Value x = tree->root().get("X");
  ASSERT_TRUE(x.is_object());
  EXPECT_EQ(x.size(), 3u);
  EXPECT_EQ(x.get("3").as_string(), "three");
  EXPECT_TRUE(x.get("flag").as_bool());
  EXPECT_TRUE(x.get("absent").is_null());
  EXPECT_EQ(x.find("absent"), nullptr);

  const auto list = x.get("list").items();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].as_int(), 1);
  EXPECT_EQ(list[0].as_double(), 1.0);
  EXPECT_EQ(list[1].as_double(), 2.5);
  EXPECT_EQ(list[1].as_int(), 0);  // a double is not an integer
  EXPECT_EQ(list[2].as_string(), "s");
  EXPECT_TRUE(list[2].members().empty());
  EXPECT_TRUE(x.get("list").get("1").is_null());  // arrays have no members

  // A subtree keeps the parse alive on its own.
  sv::Tree sub = tree->subtree(x.get("list"));
  tree = sv::parse_file("");
  EXPECT_EQ(dump_compact(sv::to_json(*sub)), R"([1,2.5,"s"])");
}

}  // namespace
}  // namespace lk
