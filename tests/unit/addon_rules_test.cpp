// The conversion rules of LK-Stats records, case by case: the small texts the addon packs
// (talent nodes, slots, mail, roster members, meter rows, pull references), ages, content
// keys, share choices and the session split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/encoding.h"
#include "core/envelope.h"
#include "game/addon_data.h"
#include "game/addon_fields.h"
#include "game/character_records.h"
#include "game/guild_bank_records.h"
#include "game/private_records.h"
#include "game/session_records.h"
#include "platform/primitives.h"

namespace lk {
namespace {

// Pins down, case by case, how addon saved data becomes upload items. The tests feed small Json
// literals (parsed with j) to the field readers, the packed-text parsers and the item builders for
// characters, private blobs, guild banks and sessions. Each result is compared with the expected
// Json. Share choices reach the builders through a lookup called with a character key.
// kPlainSealer leaves the sealed label and plaintext readable, so a test can measure the plaintext
// and recompute idempotency keys from it. Each test builds its own database and shares no state
// with the others.
Json j(const char* text) { return Json::parse(text); }

// The lookup ignores the key it is given and returns a copy of the captured choices for every
// character.
ShareLookup same_for_all(ShareChoices choices) {
  return [choices](std::string_view) { return choices; };
}

// Stands in for the cipher: the "blob" shows what was handed over for sealing.
const PrivateSealer kPlainSealer{"0123456789abcdef", [](std::string_view label, std::string_view plaintext) {
                                   // Returning the label and plaintext as the blob lets tests
                                   // check plaintext_bytes and hash the plaintext themselves. The
                                   // first constructor argument shows up in the private-blob key
                                   // prefix checked in ContentKeys.
                                   return Result<Json>(Json{{"label", std::string(label)}, {"plaintext", std::string(plaintext)}});
                                 }};

// int_value truncates toward zero (-2.7 gives -2) and clamps values beyond int64 to its limits,
// unsigned max included. NaN gives 0. A string, a bool or an array gives no value, even when the
// text is numeric like "5".
TEST(AddonFields, IntegerTextAndTimeFields) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    Json value;
    std::optional<std::int64_t> expected;
  } ints[] = {
      {60, 60},          {60.0, 60},        {-2.7, -2},     {2.7, 2},     {1e300, kMax},
      {-1e300, kMin},    {Json(NAN), 0},    {"5", {}},      {true, {}},   {Json::array(), {}},
      {Json(std::numeric_limits<std::uint64_t>::max()), kMax},
  };
  // The dumped value in the message names the failing case.
  for (const auto& [value, expected] : ints) EXPECT_EQ(int_value(&value), expected) << value.dump();

  // time_field formats epoch seconds as UTC. Negative seconds are allowed, and 253402300799 (the
  // last second of year 9999) is the upper bound, so one more gives null. The double 1.9 truncates
  // to 1 second, and a numeric string is not parsed.
  const Json t = j(R"({"zero": 0, "before": -1, "last": 253402300799, "beyond": 253402300800, "double": 1.9,
                       "text": "1717000000", "empty": "", "name": "Aeliana", "nothing": null})");
  EXPECT_EQ(time_field(t, "zero"), "1970-01-01T00:00:00Z");
  EXPECT_EQ(time_field(t, "before"), "1969-12-31T23:59:59Z");
  EXPECT_EQ(time_field(t, "last"), "9999-12-31T23:59:59Z");
  EXPECT_TRUE(time_field(t, "beyond").is_null());
  EXPECT_EQ(time_field(t, "double"), "1970-01-01T00:00:01Z");
  EXPECT_TRUE(time_field(t, "text").is_null());
  EXPECT_TRUE(time_field(t, "missing").is_null());
  // text_field gives null for an empty string and for a non-string such as 0.
  EXPECT_TRUE(text_field(t, "empty").is_null());
  EXPECT_TRUE(text_field(t, "zero").is_null());
  EXPECT_EQ(text_field(t, "name"), "Aeliana");
  // A key holding JSON null reads as absent, the same as a missing key.
  EXPECT_EQ(member(t, "nothing"), nullptr);
}

// Only integer keys survive, including negative ones ("x" and "2.5" are dropped). They are ordered
// by number, so 9 comes before 10 even though "10" sorts first as text.
TEST(AddonFields, NumberedEntriesReadArraysAndObjectsAlike) {
  const Json object = j(R"({"10": "a", "9": "b", "x": "c", "-1": "d", "2.5": "e"})");
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const auto& [n, v] : numbered_entries(&object)) seen.emplace_back(n, v->get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::string>>{{-1, "d"}, {9, "b"}, {10, "a"}}));

  const Json array = j(R"(["a", "b"])");
  // Arrays are numbered from 1, so the second element gets 2.
  auto entries = numbered_entries(&array);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, 2);
  const Json text = "abc";
  EXPECT_TRUE(numbered_entries(&text).empty());
}

// The id comes from the first field, and enchant is added only when the second field is nonzero. A
// non-numeric id becomes item_id 0 while the enchant is still read, as "abc:5" shows.
TEST(AddonFields, ItemStrings) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"19019:1900", R"({"item": "19019:1900", "item_id": 19019, "enchant": 1900})"},
      {"2589", R"({"item": "2589", "item_id": 2589})"},
      {"19019:0:0:0", R"({"item": "19019:0:0:0", "item_id": 19019})"},
      {"16955::::::::60", R"({"item": "16955::::::::60", "item_id": 16955})"},
      {"abc:5", R"({"item": "abc:5", "item_id": 0, "enchant": 5})"},
      {"", R"({"item": "", "item_id": 0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_string(c.text), j(c.expected)) << c.text;
}

// Nodes are comma-separated id:rank pairs; spaces and a leading plus are accepted. Id 0, negative
// ids, rank 0 and rank 10 are dropped while rank 9 is kept. A bare sign, a missing rank and a
// third field each reject the pair. A repeated id keeps the last rank (101 ends at 4), and leading
// zeros are read away ("0101" is 101).
TEST(TalentTexts, NodesAndOrder) {
  const struct {
    const char* text;
    const char* nodes;
  } nodes[] = {
      {"101:2, 102:0,abc:1,103:10,104:3", R"({"101": 2, "104": 3})"},
      {" +7 : 1 ", R"({"7": 1})"},
      {"0:1,+:1,-5:1,5:+,5", "{}"},
      {"101:2,101:4", R"({"101": 4})"},
      {"5:2:3", "{}"},
      {"", "{}"},
      {",,", "{}"},
      {"0101:9", R"({"101": 9})"},
  };
  for (const auto& c : nodes) EXPECT_EQ(talent_nodes(c.text), j(c.nodes)) << c.text;

  // The order keeps positive ids in their given order. Zero, negatives, words, blanks and a lone
  // plus are skipped.
  const struct {
    const char* text;
    const char* order;
  } orders[] = {
      {"104, 0,x,101", "[104, 101]"},
      {"+3, ,-1,+", "[3]"},
      {"", "[]"},
  };
  for (const auto& c : orders) EXPECT_EQ(talent_order(c.text), j(c.order)) << c.text;
}

TEST(CharacterRecord, ShareChoicesDecideWhatIsShown) {
  const Json db = j(R"({
    "chars": {"A-R": {"name": "A"}, "B-R": {"name": "B"}, "C-R": "not a table"},
    "private": {"A-R": {"money": 500, "bags": {"at": 10, "containers": []}, "bank": {"at": 20}},
                "B-R": {"money": 7}}
  })");
  // A-R is private, so only gold goes to shared and everything else goes into a blob. The others
  // share gold, bags and bank and send no blob.
  auto by_key = [](std::string_view key) -> ShareChoices {
    if (key == "A-R") return {.gold = true, .is_private = true};
    return {.gold = true, .bags = true, .bank = true, .is_private = false};
  };
  // Items come as characters in key order (A, B, C), then the one private blob for A-R, which
  // makes four.
  auto items = build_items(db, by_key, &kPlainSealer, 0).value();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].payload["shared"], j(R"({"gold": 500})"));
  EXPECT_EQ(items[0].payload["visibility"], j(R"({"gold": true, "bags": false, "bank": false})"));
  // B sends no private item, but what it shares still travels with the character.
  EXPECT_EQ(items[1].payload["shared"], j(R"({"gold": 7, "bags": null, "bank": null})"));
  // C has no private table: nothing to share; its fields are all absent.
  EXPECT_EQ(items[2].payload["shared"], Json::object());
  EXPECT_TRUE(items[2].payload["name"].is_null());
  EXPECT_EQ(items[3].kind, "private-blob");
  EXPECT_EQ(items[3].subject, "A-R");
}

// Equal input and revision give equal keys. The revision enters only the character and
// private-blob keys, so guild bank and session keys stay the same at revision 0 and 5.
TEST(ContentKeys, FollowTheContentAndTheSiteRevision) {
  const Json db = j(R"({"chars": {"A-R": {"name": "A", "level": 60}},
                        "private": {"A-R": {"money": 1}},
                        "guildBank": {"G": {"guild": "G"}},
                        "sessions": [{"id": "s1"}]})");
  const auto choices = same_for_all({.is_private = true});
  auto rev0 = build_items(db, choices, &kPlainSealer, 0).value();
  auto rev5 = build_items(db, choices, &kPlainSealer, 5).value();
  auto rev5_again = build_items(db, choices, &kPlainSealer, 5).value();
  ASSERT_EQ(rev0.size(), 4u);
  for (size_t i = 0; i < rev0.size(); ++i) EXPECT_EQ(rev5[i].idempotency_key, rev5_again[i].idempotency_key);
  EXPECT_NE(rev0[0].idempotency_key, rev5[0].idempotency_key);  // character
  EXPECT_NE(rev0[1].idempotency_key, rev5[1].idempotency_key);  // private blob
  EXPECT_EQ(rev0[2].idempotency_key, rev5[2].idempotency_key);  // guild bank
  EXPECT_EQ(rev0[3].idempotency_key, rev5[3].idempotency_key);  // session

  // The key is SHA-256 over the prefix, a zero byte and the compact payload with sorted keys.
  auto digest = [](std::string text) { return hex_lower(platform::sha256(platform::as_bytes(text))).substr(0, 32); };
  using namespace std::string_literals;
  // The std::string literal keeps the embedded zero byte that a plain C string would end at. The
  // key is the first 32 lowercase hex digits of the digest.
  EXPECT_EQ(rev5[0].idempotency_key, digest("character@5\0"s + dump_compact(rev5[0].payload)));
  // Sorted keys put attunements first in the compact character payload.
  EXPECT_EQ(dump_compact(rev5[0].payload).substr(0, 30), R"({"attunements":[],"char_key":")");
  // At revision 0 the prefix has no "@" suffix.
  EXPECT_EQ(rev0[0].idempotency_key, digest("character\0"s + dump_compact(rev0[0].payload)));
  const std::string plaintext = rev5[1].payload["blob"]["plaintext"];
  // The private-blob key hashes the sealed plaintext, not the payload, behind a prefix that
  // carries the sealer's identifier and the revision.
  EXPECT_EQ(rev5[1].idempotency_key, digest("private-blob:0123456789abcdef@5\0"s + plaintext));
  EXPECT_EQ(rev0[2].idempotency_key, digest("guildbank\0"s + dump_compact(rev0[2].payload)));
  EXPECT_EQ(rev0[3].idempotency_key, digest("session\0"s + dump_compact(rev0[3].payload)));

  // Any change in the content, here the level going from 60 to 61, gives a new key.
  Json changed = db;
  changed["chars"]["A-R"]["level"] = 61;
  EXPECT_NE(build_items(changed, choices, &kPlainSealer, 0).value()[0].idempotency_key, rev0[0].idempotency_key);
}

TEST(PrivateRecord, SlotsMailAndTakenAt) {
  const Json entry = j(R"({
    "moneyAt": 100,
    "bags": {"at": 150, "containers": [{"bag": 0, "size": 4,
             "items": ["3:2:19019:1900", "3:x:19019", "3:2", "3:2:", "x:1:5", 7, "4:1:2589:0:1:2"]}]},
    "bank": {"at": 300, "containers": {"1": {"bag": -1}}},
    "mail": {"at": 200, "mails": [{"items": ["5:2589", "x:5", "nocolon", 5, "1:", "2:13512:1900"]}]}
  })");
  // Bag entries are "slot:count:item". A non-numeric slot or count, a missing or empty item, or a
  // non-string entry drops the row, and the item part goes through item_string.
  const Json body = private_body("A-R", entry);
  EXPECT_EQ(body["bags"]["containers"][0]["items"], j(R"([
    {"slot": 3, "count": 2, "item": "19019:1900", "item_id": 19019, "enchant": 1900},
    {"slot": 4, "count": 1, "item": "2589:0:1:2", "item_id": 2589}
  ])"));
  // Bank containers given as an object become an array, with a missing size as null and missing
  // items as [].
  EXPECT_EQ(body["bank"]["containers"], j(R"([{"bag": -1, "size": null, "items": []}])"));
  // Mail entries are "count:item". "1:" is kept with an empty item, while a non-numeric count, no
  // colon or a non-string is dropped.
  EXPECT_EQ(body["mail"]["mails"][0]["items"], j(R"([
    {"count": 5, "item": "2589", "item_id": 2589},
    {"count": 1, "item": "", "item_id": 0},
    {"count": 2, "item": "13512:1900", "item_id": 13512, "enchant": 1900}
  ])"));
  EXPECT_TRUE(body["mail"]["mails"][0]["days_left"].is_null());
  // moneyAt alone does not produce money.
  EXPECT_TRUE(body["money"].is_null());
  EXPECT_TRUE(private_body("A-R", j(R"({"money": 5})"))["bags"].is_null());

  // taken_at is the latest of moneyAt, bags.at, bank.at and mail.at. 300 gives 00:05:00 and 400
  // gives 00:06:40. A text moneyAt is ignored, so 60 wins. With no time at all the value is null.
  const struct {
    const char* entry;
    Json taken_at;
  } times[] = {
      {R"({"moneyAt": 100, "bank": {"at": 300}, "bags": {"at": 150}, "mail": {"at": 200}})", "1970-01-01T00:05:00Z"},
      {R"({"moneyAt": 400, "bank": {"at": 300}})", "1970-01-01T00:06:40Z"},
      {R"({"moneyAt": "400", "mail": {"at": 60}})", "1970-01-01T00:01:00Z"},
      {R"({"money": 1})", nullptr},
  };
  for (const auto& c : times) {
    const Json db = {{"private", {{"A-R", j(c.entry)}}}};
    auto items = private_items(db, same_for_all({.is_private = true}), kPlainSealer, 0).value();
    ASSERT_EQ(items.size(), 1u) << c.entry;
    EXPECT_EQ(items[0].payload["taken_at"], c.taken_at) << c.entry;
    const std::string plaintext = items[0].payload["blob"]["plaintext"];
    EXPECT_EQ(items[0].payload["plaintext_bytes"], plaintext.size());
    EXPECT_EQ(items[0].payload["blob"]["label"], "A-R");
  }
  // A private entry that is not an object yields no item.
  const Json not_a_table = {{"private", {{"A-R", 5}}}};
  EXPECT_TRUE(private_items(not_a_table, same_for_all({.is_private = true}), kPlainSealer, 0)->empty());
}

// Hours are y×8760 + mo×720 + d×24 + h, so 1y 2mo 3d 4h is 10276. Text parts count as 0 and
// doubles truncate (h 1.9 is 1). An ago that is not an object gives 0, a missing ago gives no
// value, and overflow saturates at the int64 maximum.
TEST(GuildBankRecord, LogAges) {
  const struct {
    const char* row;
    std::optional<std::int64_t> hours;
  } cases[] = {
      {R"({"ago": {"d": 1, "h": 3}})", 27},
      {R"({"ago": {"y": 1, "mo": 2, "d": 3, "h": 4}})", 8760 + 1440 + 72 + 4},
      {R"({"ago": {"d": "2", "h": 1.9}})", 1},
      {R"({"ago": "yesterday"})", 0},
      {R"({"ago": {}})", 0},
      {R"({"tab": 1})", std::nullopt},
      {R"({"ago": {"y": 9223372036854775807, "mo": 9223372036854775807}})", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(log_age_hours(j(c.row)), c.hours) << c.row;

  // Without updatedAt no row has an approximate time; the age is still sent.
  const Json db = j(R"({"guildBank": {"G": {"log": [{"ago": {"h": 2}}], "moneyLog": [{"ago": {"h": 1}}]}}})");
  auto items = guild_bank_items(db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].payload["log"][0]["age_hours"], 2);
  EXPECT_TRUE(items[0].payload["log"][0]["approx_at"].is_null());
  EXPECT_TRUE(items[0].payload["money_log"][0]["approx_at"].is_null());
  EXPECT_TRUE(items[0].payload["roster"].is_null());
  EXPECT_TRUE(items[0].characters.empty());  // updated by nobody known

  // Ages far out of range stay defined and give no time.
  const Json extreme = j(R"({"guildBank": {"G": {"updatedAt": 1717005600,
      "log": [{"ago": {"y": -9223372036854775807}}, {"ago": {"y": 9223372036854775807}}]}}})");
  // Huge negative years saturate at the int64 minimum. Neither extreme yields an approx_at.
  auto far = guild_bank_items(extreme);
  EXPECT_EQ(far[0].payload["log"][0]["age_hours"], std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(far[0].payload["log"][0]["approx_at"].is_null());
  EXPECT_TRUE(far[0].payload["log"][1]["approx_at"].is_null());
}

// Fields are split on '|'. The first two are the name and the rank index, and the last two are the
// level and the class. Any fields in between are rejoined with '|' as the rank. Fewer than five
// fields skips the member, and a non-numeric index or level becomes null.
TEST(GuildBankRecord, RosterMembers) {
  const struct {
    const char* text;
    const char* member;  // nullptr: skipped
  } cases[] = {
      {"A-R|1|Officer|60|PALADIN", R"({"name": "A-R", "rank_index": 1, "rank": "Officer", "level": 60, "class": "PALADIN"})"},
      {"A-R|1|Core|Bench|58|MAGE", R"({"name": "A-R", "rank_index": 1, "rank": "Core|Bench", "level": 58, "class": "MAGE"})"},
      {"A-R|1|a|b|c|58|MAGE", R"({"name": "A-R", "rank_index": 1, "rank": "a|b|c", "level": 58, "class": "MAGE"})"},
      {"A-R|x|Raider|??|", R"({"name": "A-R", "rank_index": null, "rank": "Raider", "level": null, "class": ""})"},
      {"||||", R"({"name": "", "rank_index": null, "rank": "", "level": null, "class": ""})"},
      {"A-R|1|Officer|60", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto m = roster_member(c.text);
    if (c.member == nullptr) EXPECT_FALSE(m) << c.text;
    else EXPECT_EQ(m.value_or(nullptr), j(c.member)) << c.text;
  }
  // A roster without a bank entry sends nothing.
  EXPECT_TRUE(guild_bank_items(j(R"({"guildRoster": {"G": {"members": []}}})")).empty());
}

// Values map to the given columns in order. An empty field is omitted, specIcon becomes the
// integer spec_icon and damage becomes a number.
TEST(SessionRecord, MeterRows) {
  const std::vector<std::string> four = {"class", "specIcon", "damage", "healing"};
  EXPECT_EQ(meter_player("Zap", "MAGE,135846,1200.5,", four),
            j(R"({"name": "Zap", "class": "MAGE", "spec_icon": 135846, "damage": 1200.5})"));
  EXPECT_TRUE(meter_player("Zap", "MAGE,135846,1200.5,", four)["spec_icon"].is_number_integer());

  // taken, avoidable and diedAt are renamed damage_taken, avoidable_taken and died_at_s and read
  // as doubles. "123" stays text under class. 1e999 overflows to null, "+5" parses as 5, and a
  // value past int64 becomes a double. ".5" and "5." are accepted, 1e-400 underflows to 0.0, and
  // fields beyond the columns are ignored.
  const std::vector<std::string> columns = {"class", "a", "b", "c", "d", "e", "f", "taken", "avoidable", "diedAt"};
  EXPECT_EQ(meter_player("P", "123,abc,1e999,+5,-3,9223372036854775808,.5,5.,1e-400,2e3,extra", columns),
            j(R"({"name": "P", "class": "123", "a": "abc", "b": null, "c": 5, "d": -3, "e": 9223372036854775808.0,
                  "f": 0.5, "damage_taken": 5.0, "avoidable_taken": 0.0, "died_at_s": 2000.0})"));
  EXPECT_EQ(meter_player("P", "", columns), j(R"({"name": "P"})"));

  // Equal damage keeps key order; text damage counts as none.
  const Json db = j(R"({"meterCols": "damage,class", "sessions": [{"id": "s", "encounters": [{"meter": {"players": {
      "a": "100,X", "b": "300,X", "c": "100,X", "d": "lots,X", "e": 17, "f": "200,X"}}}]}]})");
  // meterCols sets the columns. Players sort by damage descending, with ties in key order (a
  // before c). "lots" counts as zero damage, and the non-text row e is dropped.
  const auto items = session_items(db);
  std::vector<std::string> order;
  for (const auto& p : items[0].payload["pulls"][0]["meter"]["players"]) order.push_back(p["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "f", "a", "c", "d"}));
}

// The pull key is p:encounter:difficulty:minute, with a missing id or difficulty written as 0. The
// minute is floor(serverStartedAt / 60), so 59 extra seconds still give 28616734 and -1 gives -1.
// A missing or text start time gives no key.
TEST(SessionRecord, PullKeysAndLootReferences) {
  constexpr std::int64_t kMinute = 28616734;
  const struct {
    Json encounter;
    Json pull_key;
  } pulls[] = {
      {{{"encounterID", 610}, {"serverStartedAt", kMinute * 60 + 59}}, "p:610:0:28616734"},
      {{{"encounterID", 610}, {"difficultyID", 9}, {"serverStartedAt", kMinute * 60}}, "p:610:9:28616734"},
      {{{"serverStartedAt", -1}}, "p:0:0:-1"},
      {{{"encounterID", 610}}, nullptr},
      {{{"encounterID", 610}, {"serverStartedAt", "1717004059"}}, nullptr},
  };
  for (const auto& c : pulls) {
    const Json db = {{"sessions", {{{"id", "s"}, {"encounters", {c.encounter}}}}}};
    auto items = session_items(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload["pulls"][0]["pull_key"], c.pull_key) << c.encounter.dump();
    // A missing encounterID is reported as 0.
    EXPECT_EQ(items[0].payload["pulls"][0]["encounter_id"], c.encounter.value("encounterID", 0));
  }

  const struct {
    Json pull;
    bool kept;
  } refs[] = {
      {"p:663:9:28616734", true}, {"p:0:0:0", true},    {"p:664:9", false},     {"q:663:9:1", false},
      {"p:663::1", false},        {"p:1:2:3:4", false}, {"p:-1:2:3", false},    {"p:1:2:3a", false},
      {"P:1:2:3", false},         {12, false},
  };
  // Only "p:" followed by exactly three non-negative integers is kept. A wrong prefix or case, a
  // missing or extra field, a sign, trailing letters or a non-string gives null.
  for (const auto& c : refs) EXPECT_EQ(loot_pull_key(&c.pull), c.kept ? c.pull : Json(nullptr)) << c.pull.dump();

  const Json auras = {{"sessions", {{{"id", "s"}, {"encounters", {{{"auras", {1, 2.5, 3}}}}}}}}};
  // Only integer aura ids are kept; 2.5 is dropped.
  EXPECT_EQ(session_items(auras)[0].payload["pulls"][0]["recorder_auras"], j("[1, 3]"));
}

// A session of `pulls` pulls, each padded to about `pull_bytes` of JSON, with loot.
Json big_session(int pulls, size_t pull_bytes) {
  // Ids run from 600 and start times are 600 seconds apart. The padded roster sets each pull's
  // size, and the session has a single loot row.
  Json encounters = Json::array();
  for (int i = 0; i < pulls; ++i)
    encounters.push_back({{"encounterID", 600 + i}, {"serverStartedAt", 1717000000 + 600 * i},
                          {"roster", {std::string(pull_bytes, 'x')}}});
  return {{"sessions",
           {{{"id", "raid"}, {"char", "A-R"}, {"encounters", encounters}, {"loot", {{{"who", "A-R"}, {"id", 1}}}}}}}};
}

TEST(SessionRecord, BigSessionsAreSplitByPulls) {
  // 30 pulls in about 870000 bytes: 30 x 300000 / 870000 gives parts of 10 pulls.
  const Json db = big_session(30, 28600);
  const size_t whole = dump_compact(*session_payload(db["sessions"][0], nullptr, {})).size();
  // These bounds keep 30×300000/whole between 10 and 11, so the split works out to exactly ten
  // pulls per part.
  ASSERT_GT(whole, 30u * 300000 / 11);
  ASSERT_LE(whole, 30u * 300000 / 10);

  // Parts get subjects raid#1 to raid#3, and only the first carries the loot. Each part's key is
  // content_key over its own payload, so the three keys differ.
  auto items = session_items(db);
  ASSERT_EQ(items.size(), 3u);
  std::set<std::string> keys;
  for (size_t i = 0; i < 3; ++i) {
    const Json& p = items[i].payload;
    EXPECT_EQ(items[i].subject, "raid#" + std::to_string(i + 1));
    EXPECT_EQ(items[i].characters, std::vector<std::string>{"A-R"});
    EXPECT_EQ(p["part"], i + 1);
    EXPECT_EQ(p["parts"], 3);
    ASSERT_EQ(p["pulls"].size(), 10u);
    EXPECT_EQ(p["pulls"][0]["encounter_id"], 600 + 10 * i);
    EXPECT_EQ(p.contains("loot"), i == 0);
    EXPECT_EQ(items[i].idempotency_key, content_key("session", p));
    EXPECT_LE(dump_compact(p).size(), kSessionPartBytes);
    keys.insert(items[i].idempotency_key);
  }
  EXPECT_EQ(keys.size(), 3u);

  // One pull too big on its own is still sent, as part 1 of 1.
  auto single = session_items(big_session(1, 310000));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].subject, "raid#1");
  EXPECT_EQ(single[0].payload["parts"], 1);

  // Small enough: one item, no part fields.
  auto small = session_items(big_session(3, 1000));
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].subject, "raid");
  EXPECT_FALSE(small[0].payload.contains("part"));

  // Too big without any pull to split by: nothing is sent.
  Json no_pulls = big_session(0, 0);
  // Padding the loot past the limit leaves no pulls to split by, so no item is produced.
  no_pulls["sessions"][0]["loot"][0]["name"] = std::string(310000, 'y');
  EXPECT_TRUE(session_items(no_pulls).empty());
}

}  // namespace
}  // namespace lk
