// The LK-Stats fixture turned into upload items, checked where the rules are subtle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "build_config.h"
#include "core/envelope.h"
#include "game/addon_data.h"
#include "game/character_records.h"
#include "game/session_records.h"
#include "platform/process.h"
#include "site/crypto.h"
#include "support/sandbox.h"

namespace lk {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua";

Json fixture_db() {
  auto db = load_db(kFixture);
  EXPECT_TRUE(db) << db.error();
  return db.value_or(Json());
}

PrivateKey test_key() {
  PrivateKey key;
  for (size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
  return key;
}

ShareLookup same_for_all(ShareChoices choices) {
  return [choices](std::string_view) { return choices; };
}

const ShareChoices kDefaultChoices{.gold = false, .bags = false, .bank = false, .is_private = true, .levelling = false};

const UploadItem& find_item(const std::vector<UploadItem>& items, std::string_view kind, std::string_view subject) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const UploadItem& i) { return i.kind == kind && i.subject == subject; });
  if (it == items.end()) {
    ADD_FAILURE() << "no " << kind << " item for " << subject;
    static const UploadItem none;
    return none;
  }
  return *it;
}

class AddonData : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = fixture_db();
    sealer_ = private_sealer(key_);
    items_ = build_items(db_, same_for_all(kDefaultChoices), &sealer_, 0).value();
  }
  const Json& payload(std::string_view kind, std::string_view subject) { return find_item(items_, kind, subject).payload; }

  Json db_;
  PrivateKey key_ = test_key();
  PrivateSealer sealer_;
  std::vector<UploadItem> items_;
};

TEST_F(AddonData, ItemsComeInKindOrderAndKeyOrder) {
  std::vector<std::string> seen;
  for (const auto& item : items_) {
    seen.push_back(item.kind + " " + item.subject);
    EXPECT_EQ(item.idempotency_key.size(), 32u);
    EXPECT_EQ(item.idempotency_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "character Aeliana-Firemaw",
                      "character Grimtusk-Firemaw",
                      "character Mirelle-Gehennas",
                      "private-blob Aeliana-Firemaw",
                      "guildbank Larkspur-Firemaw",
                      "session mc-1717003600-Aeliana",  // the session without an id is left out
                      "session rfc-1717007000-Mirelle",
                  }));
  EXPECT_EQ(find_item(items_, "character", "Aeliana-Firemaw").characters, std::vector<std::string>{"Aeliana-Firemaw"});
  EXPECT_EQ(find_item(items_, "guildbank", "Larkspur-Firemaw").characters,
            std::vector<std::string>{"Aeliana-Firemaw"});
  EXPECT_EQ(find_item(items_, "session", "rfc-1717007000-Mirelle").characters,
            std::vector<std::string>{"Mirelle-Gehennas"});

  // Without a sealer (no private key to be had) only the private items are missing.
  auto without = build_items(db_, same_for_all(kDefaultChoices), nullptr, 0).value();
  EXPECT_EQ(without.size(), items_.size() - 1);
  EXPECT_TRUE(std::none_of(without.begin(), without.end(), [](auto& i) { return i.kind == "private-blob"; }));
}

TEST_F(AddonData, FullCharacterRecord) {
  const Json& c = payload("character", "Aeliana-Firemaw");
  EXPECT_EQ(c["char_key"], "Aeliana-Firemaw");
  EXPECT_EQ(c["class"], "PALADIN");
  EXPECT_EQ(c["guild_rank"], "Officer");
  EXPECT_EQ(c["guild_rank_index"], 1);
  EXPECT_EQ(c["updated_at"], "2024-05-29T18:19:50Z");
  EXPECT_EQ(c["server_updated_at"], 1717006793);
  EXPECT_TRUE(c["item_level"]["average"].is_number_float());
  EXPECT_EQ(c["item_level"]["average"], 61.4375);
  EXPECT_TRUE(c["item_level"]["equipped"].is_number_integer());

  ASSERT_EQ(c["gear"].size(), 19u);
  EXPECT_EQ(c["gear"][0], (Json{{"slot", 1}, {"item", "16955:1503:::::::60"}, {"item_id", 16955}, {"enchant", 1503}}));
  EXPECT_FALSE(c["gear"][1].contains("enchant"));
  EXPECT_EQ(c["gear"][18]["slot"], 19);

  const Json& t = c["talents"];
  EXPECT_EQ(t["spec_name"], "Holy");
  EXPECT_EQ(t["tree_id"], 382);
  EXPECT_EQ(t["active_group"], 1);
  EXPECT_EQ(t["trees"][2], (Json{{"name", "Retribution"}, {"points", 20}, {"ranks", "052230503000000"}}));
  // The second group 1 is dropped, group 3 is not sent, a negative unspent is left out.
  EXPECT_EQ(t["groups"], Json::parse(R"([
    {"group": 1, "nodes": {"101": 2, "104": 3}, "order": [104, 101], "unspent": 0, "points": 51},
    {"group": 2, "nodes": {"201": 3, "202": 1}, "order": [201, 202]}
  ])"));

  EXPECT_EQ(c["professions"][1], (Json{{"name", "First Aid"}, {"rank", 225}, {"max", 300}, {"category", "secondary"}}));
  EXPECT_EQ(c["attunements"], Json::parse("[7487, 7848]"));

  const Json& look = c["look"];
  EXPECT_EQ(look["race_id"], 1);
  EXPECT_EQ(look["hidden"], (Json{{"helm", true}, {"cloak", false}}));
  // Slot 5's first entry counts; slot 20 is not sent.
  EXPECT_EQ(look["appearance"], Json::parse(R"([
    {"slot": 1, "hidden": false, "source": 20160, "visual": 4562, "base_source": 20160},
    {"slot": 5, "hidden": false, "source": 20163, "visual": 4570, "base_source": 20163},
    {"slot": 15, "hidden": true, "source": 0, "visual": 0, "base_source": null}
  ])"));
  const Json& custom = look["customisation"];
  EXPECT_EQ(custom["captured_at"], "2024-05-29T18:18:20Z");
  EXPECT_EQ(custom["source"], "barbershop");
  ASSERT_EQ(custom["options"].size(), 2u);
  EXPECT_EQ(custom["options"][0]["colour"], "c89f7f");
  EXPECT_TRUE(custom["options"][1]["colour"].is_null());  // upper-case hexadecimal
  EXPECT_EQ(custom["options"][1]["choice_id"], 311);

  EXPECT_EQ(c["visibility"], (Json{{"gold", false}, {"bags", false}, {"bank", false}}));
  EXPECT_EQ(c["shared"], Json::object());
}

TEST_F(AddonData, SparseAndOddCharacters) {
  const Json& g = payload("character", "Grimtusk-Firemaw");
  EXPECT_TRUE(g["level"].is_number_integer());  // stored as 60.0
  EXPECT_EQ(g["level"], 60);
  // Gear with gaps arrives as an object; slot 16 holds a number and is skipped.
  std::vector<int> slots;
  for (const auto& item : g["gear"]) slots.push_back(item["slot"].get<int>());
  EXPECT_EQ(slots, (std::vector<int>{1, 3, 5, 17}));
  EXPECT_EQ(g["gear"][3]["enchant"], 1900);
  EXPECT_FALSE(g["talents"].contains("active_group"));  // 3 is no group
  EXPECT_FALSE(g["talents"].contains("groups"));
  EXPECT_FALSE(g["talents"].contains("tree_id"));
  EXPECT_EQ(g["talents"]["trees"][0]["ranks"], nullptr);
  EXPECT_EQ(g["item_level"], (Json{{"average", 58}, {"equipped", nullptr}}));
  EXPECT_EQ(g["attunements"], Json::array());
  // The look has no customisation of its own, so the character's is taken.
  EXPECT_EQ(g["look"]["customisation"], (Json{{"options", Json::array()}, {"captured_at", "2024-05-29T13:40:00Z"}, {"source", nullptr}}));
  EXPECT_EQ(g["look"]["hidden"], (Json{{"helm", nullptr}, {"cloak", nullptr}}));

  const Json& m = payload("character", "Mirelle-Gehennas");
  EXPECT_TRUE(m["level"].is_null());  // stored as text
  EXPECT_TRUE(m["guild"].is_null());  // empty text
  EXPECT_TRUE(m["talents"].is_null());
  EXPECT_FALSE(m.contains("look"));
  EXPECT_EQ(m["gear"], Json::array());

  // Every character record has the same fields, whatever was saved.
  auto keys = [](const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items())
      if (k != "look") out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(g), keys(m));
  EXPECT_EQ(keys(g), keys(payload("character", "Aeliana-Firemaw")));
}

TEST_F(AddonData, PrivateBlobIsSealedAndKeyedByPlaintext) {
  const UploadItem& item = find_item(items_, "private-blob", "Aeliana-Firemaw");
  const Json& p = item.payload;
  EXPECT_EQ(p["char_key"], "Aeliana-Firemaw");
  EXPECT_EQ(p["taken_at"], "2024-05-29T18:19:55Z");  // the bank's time, newer than moneyAt
  const Json& blob = p["blob"];
  EXPECT_EQ(blob["v"], 1);
  EXPECT_EQ(blob["alg"], "A256GCM");
  EXPECT_EQ(blob["kid"], key_id(key_));
  EXPECT_EQ(blob["aad"], "larkspur-pd-1|Aeliana-Firemaw|" + key_id(key_));

  SealedBlob sealed{1, "A256GCM", blob["kid"], blob["aad"], blob["nonce"], blob["ct"]};
  auto opened = open_sealed(key_, sealed);
  ASSERT_TRUE(opened) << opened.error();
  const std::string plaintext(opened->begin(), opened->end());
  EXPECT_EQ(p["plaintext_bytes"], plaintext.size());
  EXPECT_EQ(item.idempotency_key, content_key_of_text("private-blob:" + key_id(key_), plaintext));
  // Nothing readable travels next to the blob.
  EXPECT_EQ(dump_compact(p).find("Flasks"), std::string::npos);

  // Sealing again draws a new nonce, but unchanged data keeps its key; a new private key
  // sends everything again.
  auto again = build_items(db_, same_for_all(kDefaultChoices), &sealer_, 0).value();
  const UploadItem& resealed = find_item(again, "private-blob", "Aeliana-Firemaw");
  EXPECT_NE(resealed.payload["blob"]["nonce"], blob["nonce"]);
  EXPECT_NE(resealed.payload["blob"]["ct"], blob["ct"]);
  EXPECT_EQ(resealed.idempotency_key, item.idempotency_key);
  PrivateKey other = key_;
  other.bytes[0] ^= 1;
  const PrivateSealer other_sealer = private_sealer(other);
  auto rekeyed = build_items(db_, same_for_all(kDefaultChoices), &other_sealer, 0).value();
  EXPECT_NE(find_item(rekeyed, "private-blob", "Aeliana-Firemaw").idempotency_key, item.idempotency_key);

  Json body = Json::parse(plaintext);
  EXPECT_EQ(body["v"], 1);
  EXPECT_EQ(body["money"], 18734512);
  EXPECT_EQ(body["money_at"], "2024-05-29T18:19:50Z");
  // "4:x:6948", "5:1" and the number 7 are skipped.
  EXPECT_EQ(body["bags"]["containers"][0]["items"], Json::parse(R"([
    {"slot": 1, "count": 20, "item": "13444", "item_id": 13444},
    {"slot": 3, "count": 2, "item": "19019:1900", "item_id": 19019, "enchant": 1900},
    {"slot": 16, "count": 1, "item": "6948", "item_id": 6948}
  ])"));
  EXPECT_EQ(body["bags"]["containers"][1], (Json{{"bag", 1}, {"size", 18}, {"items", Json::array()}}));
  EXPECT_EQ(body["bank"]["containers"][0]["bag"], -1);
  const Json& mail = body["mail"];
  EXPECT_EQ(mail["at"], "2024-05-29T17:16:40Z");
  EXPECT_EQ(mail["mails"][0]["items"], Json::parse(R"([
    {"count": 5, "item": "2589", "item_id": 2589},
    {"count": 1, "item": "13512:0:0", "item_id": 13512}
  ])"));
  EXPECT_EQ(mail["mails"][0]["days_left"], 29.5);
  EXPECT_TRUE(mail["mails"][1]["days_left"].is_number_float());
  EXPECT_EQ(mail["mails"][1]["items"], Json::array());
}

TEST_F(AddonData, GuildBankWithLogAgesAndRoster) {
  const Json& b = payload("guildbank", "Larkspur-Firemaw");
  EXPECT_EQ(b["guild_key"], "Larkspur-Firemaw");
  EXPECT_EQ(b["money"], 45012377);
  EXPECT_EQ(b["num_tabs"], 2);
  EXPECT_EQ(b["updated_by"], "Aeliana-Firemaw");
  EXPECT_EQ(b["tabs"][0]["icon"], 134830);
  EXPECT_EQ(b["tabs"][0]["items"][2]["enchant"], 1900);
  EXPECT_EQ(b["tabs"][1], Json::parse(R"({"tab": 2, "name": "Mats", "icon": "INV_Misc_Bag_10",
                                          "at": "2024-05-29T17:59:55Z", "by": null, "items": []})"));

  // One day and three hours before updatedAt; the enchant of an item string is not sent here.
  EXPECT_EQ(b["log"][0], Json::parse(R"({"tab": 1, "kind": "deposit", "who": "Grimtusk", "count": 20,
                                         "tab1": null, "tab2": null, "age_hours": 27,
                                         "approx_at": "2024-05-28T15:00:00Z", "item": "13444:0:0",
                                         "item_id": 13444})"));
  EXPECT_TRUE(b["log"][1]["age_hours"].is_null());
  EXPECT_TRUE(b["log"][1]["approx_at"].is_null());
  EXPECT_EQ(b["log"][1]["tab2"], 2);
  EXPECT_EQ(b["log"][2]["age_hours"], 722);
  EXPECT_EQ(b["log"][2]["approx_at"], "2024-04-29T16:00:00Z");
  EXPECT_FALSE(b["log"][2].contains("item"));
  EXPECT_EQ(b["money_log"][0]["approx_at"], "2024-05-29T13:00:00Z");
  EXPECT_TRUE(b["money_log"][1]["age_hours"].is_null());

  const Json& roster = b["roster"];
  EXPECT_EQ(roster["by"], "Aeliana-Firemaw");
  ASSERT_EQ(roster["members"].size(), 4u);  // the four-part text is skipped
  EXPECT_EQ(roster["members"][0],
            (Json{{"name", "Aeliana-Firemaw"}, {"rank_index", 1}, {"rank", "Officer"}, {"level", 60}, {"class", "PALADIN"}}));
  EXPECT_EQ(roster["members"][2]["rank"], "Raid!Alt");
  EXPECT_EQ(roster["members"][3]["rank"], "Core|Bench");
  EXPECT_EQ(roster["members"][3]["level"], 58);
}

TEST_F(AddonData, SessionWithPullsMeterAndLoot) {
  const Json& s = payload("session", "mc-1717003600-Aeliana");
  EXPECT_EQ(s["recorded_by"], "Aeliana-Firemaw");
  EXPECT_EQ(s["instance"], Json::parse(R"({"name": "Molten Core", "type": "raid", "difficulty_id": 9,
                                           "difficulty_name": "40 Player", "max_players": 40, "instance_id": 409})"));
  EXPECT_EQ(s["open"], false);
  EXPECT_EQ(s["ended_at"], "2024-05-29T18:18:20Z");
  ASSERT_EQ(s["members"].size(), 3u);
  EXPECT_EQ(s["members"][2], Json::parse(R"({"name": "Zapwick-Firemaw", "class": "MAGE", "level": 60, "guild": null,
                                             "role": null, "subgroup": 2, "first_seen": "2024-05-29T17:33:20Z",
                                             "last_seen": null})"));

  const Json& pulls = s["pulls"];
  ASSERT_EQ(pulls.size(), 3u);
  EXPECT_EQ(pulls[0]["pull_key"], "p:663:9:28616734");
  EXPECT_EQ(pulls[1]["pull_key"], "p:664:9:28616745");
  EXPECT_EQ(pulls[2]["pull_key"], "p:664:9:28616750");
  EXPECT_EQ(pulls[0]["encounter"], "Lucifron");
  EXPECT_EQ(pulls[0]["duration_s"], 72.25);
  EXPECT_TRUE(pulls[1]["duration_s"].is_number_float());  // stored as 88
  EXPECT_EQ(pulls[0]["recorder_auras"], Json::parse("[20217, 25898, 16609]"));
  EXPECT_EQ(pulls[0]["recorder_gear"].size(), 3u);
  EXPECT_EQ(pulls[1]["recorder_gear"], Json::array());  // names no gear set
  EXPECT_EQ(pulls[1]["partial"], true);
  EXPECT_EQ(pulls[1]["success"], false);
  EXPECT_EQ(pulls[1]["advanced_log"], false);
  EXPECT_TRUE(pulls[1]["meter"].is_null());
  EXPECT_EQ(pulls[0]["roster"].size(), 3u);

  // A double damage counts as none when ordering.
  const Json& first = pulls[0]["meter"];
  EXPECT_EQ(first["session_name"], "Lucifron");
  EXPECT_EQ(first["read_at"], "2024-05-29T17:35:35Z");
  ASSERT_EQ(first["players"].size(), 3u);
  EXPECT_EQ(first["players"][0]["name"], "Grimtusk-Firemaw");
  EXPECT_EQ(first["players"][1]["name"], "Aeliana-Firemaw");
  EXPECT_EQ(first["players"][2], Json::parse(R"({"name": "Zapwick-Firemaw", "class": "MAGE", "spec_icon": 135846,
                                                 "damage": 98112.5, "interrupts": 1, "damage_taken": 4200,
                                                 "avoidable_taken": 0, "deaths": 1, "died_at_s": 65})"));
  EXPECT_FALSE(first["players"][1].contains("died_at_s"));
  std::vector<std::string> order;
  for (const auto& p : pulls[2]["meter"]["players"]) order.push_back(p["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Grimtusk-Firemaw", "Aeliana-Firemaw", "Zapwick-Firemaw"}));

  ASSERT_EQ(s["loot"].size(), 2u);  // the entry without an item id is skipped
  EXPECT_EQ(s["loot"][0], Json::parse(R"({"who": "Grimtusk-Firemaw", "at": "2024-05-29T17:35:40Z",
                                          "server_at": 1717004143, "item": "16866::::::::60", "item_id": 16866,
                                          "name": "Helm of Might", "quality": 4, "count": 1,
                                          "pull_key": "p:663:9:28616734"})"));
  EXPECT_TRUE(s["loot"][1]["pull_key"].is_null());

  const Json& open = payload("session", "rfc-1717007000-Mirelle");
  EXPECT_EQ(open["open"], true);
  EXPECT_EQ(open["pulls"], Json::array());
  EXPECT_EQ(open["members"], Json::array());
  EXPECT_TRUE(open["instance"]["difficulty_name"].is_null());
}

// Pull keys and loot ids are whole numbers or nothing: a fraction must not make a key that
// matches no pull, nor an item id that names no item.
TEST(SessionRecords, KeysAndLootIdsTakeOnlyIntegers) {
  const Json session = Json::parse(R"({
    "id": "s1", "char": "Aeliana-Firemaw",
    "encounters": [
      {"encounterID": 663, "difficultyID": 9, "serverStartedAt": 1717000000},
      {"encounterID": 663, "difficultyID": 9, "serverStartedAt": 1717000000.5},
      {"encounterID": 663, "difficultyID": 9, "serverStartedAt": "1717000000"}
    ],
    "loot": [
      {"who": "Aeliana-Firemaw", "id": 16866},
      {"who": "Aeliana-Firemaw", "id": 16866.5},
      {"who": "Aeliana-Firemaw", "id": "16867"}
    ]})");
  auto payload = session_payload(session, nullptr, {"class", "damage"});
  ASSERT_TRUE(payload);
  const Json& pulls = (*payload)["pulls"];
  EXPECT_EQ(pulls[0]["pull_key"], "p:663:9:28616666");
  EXPECT_TRUE(pulls[1]["pull_key"].is_null());
  EXPECT_EQ(pulls[1]["server_started_at"], 1717000000);  // an integer field: the fraction is dropped
  EXPECT_TRUE(pulls[2]["pull_key"].is_null());
  ASSERT_EQ((*payload)["loot"].size(), 1u);
  EXPECT_EQ((*payload)["loot"][0]["item_id"], 16866);
}

TEST(CharacterRecords, AttunementsOnlyFromASetOfQuestIds) {
  const ShareChoices share{};
  const auto attunements = [&](const char* stored) {
    return character_payload("A-R", Json{{"attunements", Json::parse(stored)}}, nullptr, share)["attunements"];
  };
  EXPECT_EQ(attunements(R"({"7848": true, "7487": true, "9000": false, "x": true})"), Json::parse("[7487, 7848]"));
  EXPECT_EQ(attunements("[true, true]"), Json::array());
  EXPECT_EQ(attunements("true"), Json::array());
}

TEST_F(AddonData, AddonFactsAndEnvelopes) {
  const Json facts = addon_facts(db_);
  EXPECT_EQ(facts, Json::parse(R"({"version": "2.3.1", "schema": 2, "client_version": "1.15.2",
                                   "client_build": "54092", "interface": 11502, "project_id": 2})"));
  EXPECT_EQ(addon_facts(Json::object()), Json::parse(R"({"version": null, "schema": null, "client_version": null,
                                                        "client_build": null, "interface": null, "project_id": null})"));

  const UploadItem& item = find_item(items_, "guildbank", "Larkspur-Firemaw");
  const Json env = make_envelope(item, {facts, std::nullopt}, 1717006800);
  EXPECT_EQ(env["v"], 1);
  EXPECT_EQ(env["kind"], "guildbank");
  EXPECT_EQ(env["subject"], "Larkspur-Firemaw");
  EXPECT_EQ(env["idempotency_key"], item.idempotency_key);
  EXPECT_EQ(env["created_at"], "2024-05-29T18:20:00Z");
  EXPECT_EQ(env["characters"], Json::parse(R"(["Aeliana-Firemaw"])"));
  EXPECT_EQ(env["payload"], item.payload);
  EXPECT_EQ(env["client"], (Json{{"app", "larkspur"}, {"version", build::kVersion}, {"addon", facts}}));  // no report yet

  const Json report = Json::parse(R"([{"name": "LK-Stats", "version": "2.3.1"}])");
  const Json later = make_envelope(item, {nullptr, report}, 1717006800);
  EXPECT_TRUE(later["client"]["addon"].is_null());
  EXPECT_EQ(later["client"]["installed"], report);
}

using LoadDb = test::Sandbox;

TEST_F(LoadDb, FileErrors) {
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    std::string error;
  } cases[] = {
#ifdef _WIN32
      {"missing", nullptr, "cannot read {}: Path not found"},  // the system's own words
#else
      {"missing", nullptr, "cannot read {}: No such file or directory"},
#endif
      {"broken", "LarkspurDB = {\n  [\"schema\"] = 2,\n  x = ,\n}", "SavedVariables line 3: expected a value"},
      {"other addon", "LKSpeedDB = { schema = 2 }", "LarkspurDB not found in {}"},
      {"old addon", "LarkspurDB = { schema = 1 }", "LK-Stats data schema 1 (this app reads 2): update the addon or the app"},
      {"nil", "LarkspurDB = nil", "LK-Stats data schema 0 (this app reads 2): update the addon or the app"},
  };
  for (const auto& c : cases) {
    const auto file = root_ / c.name / "LK-Stats.lua";
    if (c.text) write(file, c.text);
    auto db = load_db(file);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error(), fmt::format(fmt::runtime(c.error), file.string())) << c.name;
  }
  write(root_ / "ok.lua", "LarkspurDB = { schema = 2, chars = { [\"A-R\"] = { level = 60 } } }");
  auto db = load_db(root_ / "ok.lua");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)["chars"]["A-R"]["level"], 60);
}

TEST(CheckDb, SchemaAndPresence) {
  struct Case {
    const char* name;
    std::optional<Json> value;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"schema 2", Json{{"schema", 2}}, nullptr},
      {"schema 2.0", Json{{"schema", 2.0}}, nullptr},
      {"schema 1", Json{{"schema", 1}}, "LK-Stats data schema 1 (this app reads 2): update the addon or the app"},
      {"schema 3", Json{{"schema", 3}}, "LK-Stats data schema 3 (this app reads 2): update the addon or the app"},
      {"no schema", Json::object(), "LK-Stats data schema 0 (this app reads 2): update the addon or the app"},
      {"schema as text", Json{{"schema", "2"}}, "LK-Stats data schema 0 (this app reads 2): update the addon or the app"},
      {"not a table", Json(true), "LK-Stats data schema 0 (this app reads 2): update the addon or the app"},
      {"assigned nil", Json(nullptr), "LK-Stats data schema 0 (this app reads 2): update the addon or the app"},
      {"no assignment", std::nullopt, "LarkspurDB not found in C:/WoW/LK-Stats.lua"},
  };
  for (const auto& c : cases) {
    auto r = check_db(c.value, "C:/WoW/LK-Stats.lua");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace lk
