#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/envelope.h"

namespace lk {
namespace {

// Any Json value through a writer, members in the object's own (sorted) order.
template <class W>
void write_any(W& w, const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      w.begin_object();
      for (const auto& [k, v] : j.items()) {
        w.key(k);
        write_any(w, v);
      }
      w.end_object();
      break;
    case Json::value_t::array:
      w.begin_array();
      for (const auto& v : j) write_any(w, v);
      w.end_array();
      break;
    case Json::value_t::string: w.value(j.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: w.value(j.get<bool>()); break;
    case Json::value_t::number_integer: w.value(j.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: w.value(j.get<std::uint64_t>()); break;
    case Json::value_t::number_float: w.value(j.get<double>()); break;
    default: w.value(nullptr);
  }
}

std::string text_of(const Json& j) {
  JsonText w;
  write_any(w, j);
  return w.take();
}

const std::vector<std::string> kHostileStrings = {
    "",
    "plain",
    "quote \" and backslash \\ and slash /",
    "controls \b\f\n\r\t \x01\x1f end",
    std::string("nul \0 byte", 10),
    "del \x7f",
    "\xC3\x86r\xC3\xB8sk\xC3\xB8""bing \xC3\x91o\xC3\xB1o \xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0",
    "4-byte \xF0\x9F\x98\x80 emoji",
    "highest \xF4\x8F\xBF\xBF",
    "lone lead \xC3",
    "bad bytes \xFF\xFE",
    "overlong \xC0\xAF",
    "surrogate \xED\xA0\x80",
    "cut short \xF0\x9F\x98",
    "past U+10FFFF \xF4\x90\x80\x80",
    "mixed a\xC3(b\xE2\x82\xAC\xE2\x82",
    "a long ASCII run 0123456789abcdefghijklmnopqrstuvwxyz then \"",
    "{\"looks\":[\"like\",json]}, : ,",
};

const std::vector<double> kDoubles = {0.1,  1e21, 1e-7, -0.0, 5.0, 0.0,  1.5e300, 5e-324, std::numeric_limits<double>::max(),
                                      123456.7, -2.5, 100.0, 1e16, 17.3, std::nan(""), INFINITY, -INFINITY};

Json hostile_document() {
  Json doc = Json::object();
  Json keys = Json::object();
  for (std::size_t i = 0; i < kHostileStrings.size(); ++i) keys[kHostileStrings[i]] = i;
  doc["keys"] = keys;
  doc["strings"] = kHostileStrings;
  doc["doubles"] = kDoubles;
  doc["ints"] = {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  doc["unsigned"] = {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}, std::uint8_t{255}};
  doc["empty"] = {Json::object(), Json::array(), ""};
  Json deep = "deep";  // past the indentation written in one go
  for (int i = 0; i < 20; ++i) deep = Json::array({deep, Json::object()});
  doc["nested"] = Json::array({Json::parse(R"([[{}],{"a":[[]],"b":{"c":{"d":[1,[2,[3]]]}}}])"), deep});
  doc["t"] = true;
  doc["f"] = false;
  doc["n"] = nullptr;
  return doc;
}

TEST(JsonText, WritesWhatTheCompactDumpWrites) {
  for (const auto& s : kHostileStrings) {
    EXPECT_EQ(text_of(Json(s)), dump_compact(Json(s))) << s;
    EXPECT_EQ(text_of(Json{{s, s}}), dump_compact(Json{{s, s}})) << s;
  }
  for (double d : kDoubles) EXPECT_EQ(text_of(Json(d)), dump_compact(Json(d))) << d;
  const Json doc = hostile_document();
  EXPECT_EQ(text_of(doc), dump_compact(doc));
}

TEST(JsonTree, BuildsTheSameValue) {
  const Json doc = hostile_document();
  JsonTree w;
  write_any(w, doc);
  const Json tree = w.take();
  EXPECT_EQ(dump_compact(tree), dump_compact(doc));
  EXPECT_EQ(tree["unsigned"][0].type(), Json::value_t::number_unsigned);
  EXPECT_EQ(tree["ints"][1].type(), Json::value_t::number_integer);
  EXPECT_EQ(tree["doubles"][4].type(), Json::value_t::number_float);
}

TEST(PrettyJson, IndentsAsThePrettyDumpInAnyPieces) {
  Json docs[] = {hostile_document(), Json::object(), Json::array(), Json("x"), Json(1),
                 Json{{"long", std::string(40000, 'q') + "\\\"{[,:"}, {"after", {1, 2}}}};
  for (const Json& doc : docs) {
    const std::string compact = dump_compact(doc);
    for (std::size_t piece : {compact.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{20000}}) {
      std::ostringstream out;
      {
        PrettyJson pretty(out);
        for (std::size_t at = 0; at < compact.size(); at += piece) pretty.feed(std::string_view(compact).substr(at, piece));
      }
      EXPECT_EQ(out.str(), dump_pretty(doc)) << "pieces of " << piece;
    }
  }
  std::ostringstream two;
  {
    PrettyJson pretty(two);
    pretty.feed(dump_compact(docs[0]) + "\n" + dump_compact(docs[5]) + "\n");
  }
  EXPECT_EQ(two.str(), dump_pretty(docs[0]) + "\n" + dump_pretty(docs[5]) + "\n");
}

TEST(Envelope, TextAroundAPayloadIsTheEnvelopesDump) {
  UploadItem item;
  item.kind = "pull-summaries";
  item.subject = "log \"1\".txt#p:1";
  item.characters = {"Mage-Realm", "Priest-Realm"};
  item.payload = Json::parse(R"({"a":[1,"x"]})");
  item.idempotency_key = content_key(item.kind, item.payload);
  // Known answer: the first 32 hex digits of SHA-256 of "pull-summaries", a zero byte, {"a":[1,"x"]}.
  EXPECT_EQ(item.idempotency_key, "093d1c2288a3eacec431b7f05d8e8a95");
  ContentKeyHasher pieces(item.kind);
  pieces.update(R"({"a":[)");
  pieces.update(R"(1,"x"]})");
  EXPECT_EQ(pieces.finish(), item.idempotency_key);

  for (const EnvelopeClient& client :
       {EnvelopeClient{nullptr, std::nullopt}, EnvelopeClient{Json{{"name", "LK-Stats"}}, Json{{"LK-Stats", "1.2"}}}}) {
    const auto around = envelope_text(item, client, 1'793'394'023);
    EXPECT_EQ(around.before + dump_compact(item.payload) + around.after,
              dump_compact(make_envelope(item, client, 1'793'394'023)));
  }
}

}  // namespace
}  // namespace lk
