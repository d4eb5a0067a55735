#include "game/levelling.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/game_tree.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

// The LK-Stats characters the worker read last.
const Json kChars = Json::parse(R"({
  "Thrall-Mirage Raceway": {"name": "Thrall", "realm": "Mirage Raceway", "class": "SHAMAN", "level": 12},
  "Jaina-Mirage Raceway": {"realm": "Mirage Raceway", "class": "MAGE", "level": 20},
  "Uther-Kel'Thuzad": {"name": "Uther", "realm": "Kel'Thuzad", "class": "PALADIN", "level": 60}
})");

Json splits_db(const Json& splits) { return Json{{"splits", splits}}; }

TEST(LevellingTest, CharacterKeysMatchRealmsWrittenDifferently) {
  const std::vector<const Json*> lists = {&kChars};
  struct Case {
    std::string name, realm, key;
    bool found;
  } cases[] = {
      {"thrall", "Mirage Raceway", "Thrall-Mirage Raceway", true},
      {"Thrall", "Mirage-Raceway", "Thrall-Mirage Raceway", true},
      {"Thrall", "MirageRaceway", "Thrall-Mirage Raceway", true},
      {"Jaina", "Mirage Raceway", "Jaina-Mirage Raceway", true},  // no name: the key's first part
      {"Uther", "Kel Thuzad", "Uther-Kel'Thuzad", true},
      {"Uther", "KelThuzad", "Uther-Kel'Thuzad", true},
      {"Garrosh", "Mirage Raceway", "Garrosh-MirageRaceway", false},
      {"Thrall", "Other Realm", "Thrall-OtherRealm", false},
  };
  for (const auto& c : cases) {
    const Json* found = nullptr;
    EXPECT_EQ(levelling_char_key(c.name, c.realm, lists, &found), c.key) << c.name << " / " << c.realm;
    EXPECT_EQ(found != nullptr, c.found) << c.name << " / " << c.realm;
  }
}

TEST(LevellingTest, CurrentLevelAndSplits) {
  const Json thrall = kChars["Thrall-Mirage Raceway"];
  const Json jaina = kChars["Jaina-Mirage Raceway"];
  const Json three = Json::array({{{"played", 100}, {"total", 100}, {"t", 1700000000}}});
  const Json ten_to_twelve = Json::object(
      {{"10", {{"played", 600}, {"total", 5000}, {"t", 1700000000}}},
       {"11", {{"played", 700}, {"total", 5700}, {"t", 1700000700}}},
       {"12", {{"played", 800}, {"total", 6500}, {"t", 1700001500}}}});
  struct Case {
    std::string what;
    Json db;
    const Json* character;
    Json level;
  } cases[] = {
      {"splits up to 12, LK-Stats at 12", splits_db(ten_to_twelve), &thrall, 13},
      {"splits up to 12, LK-Stats at 20", splits_db(ten_to_twelve), &jaina, 20},
      {"no splits, known level", splits_db(Json::object()), &jaina, 20},
      {"no splits, no level", splits_db(Json::object()), nullptr, nullptr},
      {"a split of level 1 only", splits_db(three), nullptr, 2},
  };
  for (const auto& c : cases) {
    const Json p = levelling_payload(c.db, "K-R", "K", "R", c.character, "2.1.1");
    if (c.level.is_null()) {
      EXPECT_TRUE(p.is_null()) << c.what;
      continue;
    }
    EXPECT_EQ(p["level"], c.level) << c.what;
  }

  const Json p = levelling_payload(splits_db(ten_to_twelve), "Thrall-Mirage Raceway", "Thrall", "Mirage Raceway",
                                   &thrall, "2.1.1");
  EXPECT_EQ(p["played_s"], 6500);
  EXPECT_EQ(p["updated_at"], "2023-11-14T22:38:20Z");
  EXPECT_EQ(p["class"], "SHAMAN");
  EXPECT_EQ(p["realm"], "Mirage Raceway");
  EXPECT_EQ(p["splits"].size(), 3u);
  EXPECT_EQ(p["splits"][0]["level"], 10);

  // Out-of-range levels and splits without `played` are left out; played below 1 is 0.
  const Json odd = splits_db(Json::object({{"0", {{"played", 5}}},
                                           {"101", {{"played", 5}}},
                                           {"5", {{"total", 9}}},
                                           {"6", {{"played", 0.4}}}}));
  const Json q = levelling_payload(odd, "A-B", "A", "B", nullptr, nullptr);
  ASSERT_EQ(q["splits"].size(), 1u) << q.dump();
  EXPECT_EQ(q["splits"][0]["played_s"], 0);
  EXPECT_EQ(q["splits"][0]["total_s"], nullptr);
  EXPECT_EQ(q["level"], 7);
  EXPECT_EQ(q["played_s"], nullptr);
}

class LevellingFilesTest : public test::Sandbox {
 protected:
  static constexpr std::int64_t kNow = 1800000000;

  void SetUp() override {
    Sandbox::SetUp();
    client_.dir = test::make_client(root_ / "WoW", "_forever_");
    client_.folder = "_forever_";
    client_.flavor = Flavor::Forever;
  }
  std::filesystem::path speed_file(const std::string& realm, const std::string& name, const std::string& text) {
    auto f = client_.dir / "WTF" / "Account" / "ACC" / realm / name / "SavedVariables" / "LK-Speed.lua";
    write(f, text);
    std::filesystem::last_write_time(
        f, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kNow - 60))));
    return f;
  }
  LevellingScan scan(const Settings& settings) {
    const std::vector<const Json*> lists = {&kChars};
    return levelling_items(client_, lists, settings, mtimes_, [](const auto&) { return std::string("2.1.1"); }, kNow);
  }
  static Settings levelling_on(bool on) {
    Settings s;
    s.site = SiteSettings{};
    s.site->rev = 7;
    s.site->defaults.levelling = on;
    return s;
  }

  Client client_;
  std::map<std::string, std::int64_t> mtimes_;
};

TEST_F(LevellingFilesTest, SendsOnlyForLeaderboardCharactersAndRecordsTheTimeEitherWay) {
  speed_file("Mirage Raceway", "Thrall", "SwarmdrillDB = { splits = { [11] = { played = 60, total = 900, t = 1700000000 } } }\n");
  auto off = scan(levelling_on(false));
  EXPECT_TRUE(off.items.empty());
  EXPECT_TRUE(off.state_changed);
  EXPECT_EQ(mtimes_.size(), 1u);
  EXPECT_TRUE(mtimes_.begin()->first.starts_with("levelling:"));

  mtimes_.clear();
  auto on = scan(levelling_on(true));
  ASSERT_EQ(on.items.size(), 1u);
  const UploadItem& item = on.items[0];
  EXPECT_EQ(item.kind, "levelling");
  EXPECT_EQ(item.subject, "Thrall-Mirage Raceway");
  EXPECT_EQ(item.characters, std::vector<std::string>{"Thrall-Mirage Raceway"});
  EXPECT_EQ(item.payload["addon_version"], "2.1.1");
  EXPECT_EQ(item.idempotency_key, content_key("levelling@7", item.payload));
  EXPECT_TRUE(scan(levelling_on(true)).items.empty()) << "an unchanged file is not read again";
}

TEST_F(LevellingFilesTest, ABrokenFileIsLoggedOnceUntilRewritten) {
  speed_file("Mirage Raceway", "Thrall", "SwarmdrillDB = { splits = \n");
  test::LogWatch watch;
  EXPECT_TRUE(scan(levelling_on(true)).items.empty());
  EXPECT_TRUE(watch.saw("WARN  LK-Speed data for Thrall-Mirage Raceway: "));
  test::LogWatch again;
  scan(levelling_on(true));
  EXPECT_FALSE(again.saw("LK-Speed data"));

  speed_file("Mirage Raceway", "Thrall", "Other = 1\n");
  std::filesystem::last_write_time(
      client_.dir / "WTF" / "Account" / "ACC" / "Mirage Raceway" / "Thrall" / "SavedVariables" / "LK-Speed.lua",
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kNow - 30))));
  test::LogWatch missing;
  scan(levelling_on(true));
  EXPECT_TRUE(missing.saw("SwarmdrillDB not found in "));
}

}  // namespace
}  // namespace lk
