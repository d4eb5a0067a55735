// Combat logs in the shapes the game's clients write (advanced blocks of 16 to 19 fields,
// damage with and without a base amount, dates with and without a year), each read against
// what its generator dealt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "combatlog/parser.h"
#include "combatlog/tailer.h"
#include "core/json_io.h"
#include "core/state.h"
#include "support/generated_logs.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Local time is taken as UTC, so expected instants can be built with utc_ms.
LocalOffsetFn utc() {
  return [](std::int64_t) { return 0; };
}

// Keeps the pull summaries in order and drops trash records.
std::vector<PullSummary> pulls_of(const std::vector<ClosedRecord>& records) {
  std::vector<PullSummary> out;
  for (const auto& r : records)
    if (auto* p = std::get_if<PullSummary>(&r)) out.push_back(*p);
  return out;
}

// The first player with exactly that name, or null.
const PlayerSummary* player(const PullSummary& p, std::string_view name) {
  for (const auto& pl : p.players)
    if (pl.name == name) return &pl;
  return nullptr;
}

// Throws for an unknown name, so a misspelt name fails the test instead of reading an empty log.
const test::GeneratedLog& generated(std::string_view name) {
  for (const auto& log : test::generated_logs())
    if (log.name == name) return log;
  throw std::runtime_error("no generated log " + std::string(name));
}

Json dealt_of(const test::GeneratedLog& log) { return *parse_json_strict(log.dealt); }

// The file was last written a minute after the last pull ended, as the game leaves it.
std::int64_t file_time_of(const Json& dealt) {
  // In seconds: a last pull ending at 1,000,000 ms gives 1000 + 60 = 1060.
  return dealt["pulls"].back()["ended_ms"].get<std::int64_t>() / 1000 + 60;
}

std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
  // Days to hours, minutes and then milliseconds; for example, 21:40 adds (21 × 60 + 40) × 60,000
  // = 78,000,000 ms to the day's start.
  return ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000;
}

// Every player's figures against what the generator dealt; the boss took exactly its health.
void expect_dealt(const PullSummary& pull, const Json& dealt) {
  EXPECT_EQ(pull.success, true);
  EXPECT_EQ(pull.encounter, dealt["boss"].get<std::string>());
  EXPECT_EQ(pull.started_ms, dealt["started_ms"].get<std::int64_t>());
  EXPECT_EQ(pull.ended_ms, dealt["ended_ms"].get<std::int64_t>());
  // All damage went to the boss, so the group total equals its health.
  EXPECT_EQ(pull.group_damage, dealt["health"].get<std::int64_t>());
  ASSERT_FALSE(pull.targets.empty());
  EXPECT_EQ(pull.targets[0].name, pull.encounter);
  EXPECT_EQ(pull.targets[0].damage_taken, dealt["health"].get<std::int64_t>());
  // Checks each listed player, then sums over every parsed player, so figures given to an unlisted
  // player also show up as a mismatch.
  const auto expect_figure = [&](const char* what, std::int64_t PlayerSummary::*field) {
    std::int64_t total = 0;
    for (const auto& [name, amount] : dealt[what].items()) {
      const PlayerSummary* p = player(pull, name);
      ASSERT_TRUE(p) << name;
      EXPECT_EQ(p->*field, amount.get<std::int64_t>()) << what << " of " << name;
      total += amount.get<std::int64_t>();
    }
    std::int64_t parsed = 0;
    for (const auto& p : pull.players) parsed += p.*field;
    EXPECT_EQ(parsed, total) << what << " of everyone";
  };
  expect_figure("damage", &PlayerSummary::damage);
  expect_figure("healing", &PlayerSummary::healing);
  expect_figure("damage_taken", &PlayerSummary::damage_taken);
  for (const auto& [name, casts] : dealt["casts"].items())
    EXPECT_EQ(player(pull, name)->casts, casts.get<std::uint32_t>());

  // Environmental damage is listed among the abilities taken, under its type name.
  const Json& env = dealt["environmental"];
  const PlayerSummary* hit = player(pull, env["player"].get<std::string>());
  ASSERT_TRUE(hit);
  const auto lava = std::find_if(hit->taken_by_ability.begin(), hit->taken_by_ability.end(),
                                 [&](const AbilitySummary& a) { return a.name == env["type"].get<std::string>(); });
  ASSERT_NE(lava, hit->taken_by_ability.end());
  EXPECT_EQ(lava->amount, env["amount"].get<std::int64_t>());
}

TEST(CombatLogShapes, EveryShapeGivesWhatTheGeneratorDealt) {
  for (const auto& log : test::generated_logs()) {
    SCOPED_TRACE(std::string(log.name));
    const Json dealt = dealt_of(log);
    CombatLogParser parser(builtin_parser_data(), utc());
    // The file's time lets dates without a year be placed in the right year.
    parser.set_file_time(file_time_of(dealt));
    const auto pulls = pulls_of(parse_log_text(parser, log.text));
    // Every line of every shape must be read and every event known.
    EXPECT_EQ(parser.unparsed(), 0u);
    EXPECT_EQ(parser.unknown_events(), 0u);
    if (dealt["advanced_fields"].is_null())
      EXPECT_EQ(parser.meta().advanced_fields, std::nullopt);
    else
      EXPECT_EQ(parser.meta().advanced_fields, dealt["advanced_fields"].get<std::uint32_t>());
    ASSERT_EQ(pulls.size(), dealt["pulls"].size());
    for (std::size_t i = 0; i < pulls.size(); ++i) {
      SCOPED_TRACE(i);
      expect_dealt(pulls[i], dealt["pulls"][i]);
      // The pet is tied to its owner, whose name has non-ASCII letters.
      const PlayerSummary* hunter = player(pulls[i], "Ñandú-Thornvale");
      ASSERT_TRUE(hunter);
      EXPECT_EQ(hunter->pets, std::vector<std::string>{"Gristle"});
    }
  }
}

TEST(CombatLogShapes, TheLearnedBlockLengthIsKeptInTheCheckpoint) {
  CombatLogParser parser(builtin_parser_data(), utc());
  parse_log_text(parser, generated("forever").text);
  const Checkpoint c = parser.checkpoint();
  EXPECT_EQ(c.meta.advanced_fields, 19u);
  // The stored state is turned into JSON to check that the block length is written out.
  const auto stored = log_file_state_to_json(LogFileState{"", 0, 0, c, false, false});
  EXPECT_EQ(stored["checkpoint"]["meta"]["advanced_fields"], 19);
  // A checkpoint stored before the length was kept still loads, without one.
  Json old = Json::parse(stored.dump());
  old["checkpoint"]["meta"].erase("advanced_fields");
  auto loaded = log_file_state_from_json(old);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->checkpoint.meta.advanced_fields, std::nullopt);
  // The rest of the meta, such as the build, still loads.
  EXPECT_EQ(loaded->checkpoint.meta.build, "1.60.1");
}

// Damage suffixes without an advanced block, in both layouts: what counts is amount − overkill.
TEST(CombatLogShapes, DamageLayoutsWithAndWithoutABaseAmount) {
  struct Case {
    const char* name;
    const char* suffix;
    std::int64_t damage;
  };
  // Without a base amount the fields are amount, overkill (−1 for none), …; with one they are
  // amount, base amount, overkill. For example, "1000,1000,50" gives 1000 − 50 = 950, and the
  // short "1000,200" gives 800.
  const Case cases[] = {
      {"no base amount, no overkill", "1000,-1,4,0,0,0,nil,nil,nil,nil", 1000},
      {"no base amount, overkill", "1000,50,4,0,0,0,nil,nil,nil,nil", 950},
      {"no base amount, partial resist", "1000,-1,4,100,0,0,nil,nil,nil,nil", 1000},
      {"no base amount, partial resist on a critical hit", "1000,-1,4,100,0,0,1,nil,nil,nil", 1000},
      {"no base amount, overkill and partial resist", "1000,30,4,100,0,0,nil,nil,nil,1", 970},
      {"base amount, no overkill", "1000,1200,-1,4,0,0,0,nil,nil,nil", 1000},
      {"base amount, small overkill", "1000,1000,50,4,0,0,0,nil,nil,nil", 950},
      {"base amount, small overkill and an absorb", "1000,1400,50,4,0,0,400,1,nil,nil", 950},
      {"base amount and the area tag", "1000,1000,120,4,0,0,0,nil,nil,nil,ST", 880},
      {"short suffix", "1000,200", 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One pull holding one hit on the boss, so the group damage is that hit alone.
    const std::string text =
        "10/30/2026 21:00:00.000  ENCOUNTER_START,1084,\"Onyxia\",9,40,249\n"
        "10/30/2026 21:00:01.000  SPELL_DAMAGE,Player-1-0B,\"Mage-Realm\",0x514,0x0,Creature-0-1-249-1-10184-0D,"
        "\"Onyxia\",0xa48,0x0,133,\"Fireball\",0x4," +
        std::string(c.suffix) + "\n10/30/2026 21:00:05.000  ENCOUNTER_END,1084,\"Onyxia\",9,40,1,5000\n";
    CombatLogParser parser(builtin_parser_data(), utc());
    const auto pulls = pulls_of(parse_log_text(parser, text));
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].group_damage, c.damage);
  }
}

// Dates without a year, one line each after a first line, with the file's time given or not.
TEST(CombatLogShapes, YearsOfDatesWithoutOne) {
  struct Case {
    const char* name;
    std::vector<std::string> stamps;  // the last one is checked
    std::optional<std::int64_t> file_time_s;
    std::optional<std::int32_t> hint;
    std::int64_t expected_ms;
    std::optional<std::int32_t> expected_hint;
  };
  // 6 January 2027 at noon, in seconds.
  const std::int64_t jan_2027 = utc_ms(2027, 1, 6, 12) / 1000;
  // With a January file time, an April date goes to the year before and a 1/6 date stays in 2027.
  // Passing from 12/31 to 1/1 raises the hint to 2027, while a later 12/31 line is still dated
  // 2026. A hint older than the file's year gives way to it, and a hint newer than the file's year
  // is kept.
  const Case cases[] = {
      {"neither file time nor hint",
       {"4/10 21:40:00.880"},
       std::nullopt,
       std::nullopt,
       utc_ms(2026, 4, 10, 21, 40) + 880,
       std::nullopt},
      {"a January file time, a January date",
       {"1/5 20:00:00.000"},
       jan_2027,
       std::nullopt,
       utc_ms(2027, 1, 5, 20),
       2027},
      {"a January file time, an April date",
       {"4/10 21:40:00.000"},
       jan_2027,
       std::nullopt,
       utc_ms(2026, 4, 10, 21, 40),
       2026},
      {"the file's own day, hours after its time",
       {"1/6 23:00:00.000"},
       jan_2027,
       std::nullopt,
       utc_ms(2027, 1, 6, 23),
       2027},
      {"New Year", {"12/31 23:59:59.000", "1/1 00:00:01.000"}, std::nullopt, 2026, utc_ms(2027, 1, 1, 0, 0, 1), 2027},
      {"New Year without a hint",
       {"12/31 23:59:59.000", "1/1 00:00:01.000"},
       std::nullopt,
       std::nullopt,
       utc_ms(2027, 1, 1, 0, 0, 1),
       2027},
      {"a late line of the old year",
       {"12/31 23:59:59.000", "1/1 00:00:01.000", "12/31 23:59:59.500"},
       std::nullopt,
       2026,
       utc_ms(2026, 12, 31, 23, 59, 59) + 500,
       2027},
      {"a resumed reading keeps its hint against an older file time",
       {"1/1 00:00:01.000"},
       jan_2027 - 86400 * 30,
       2027,
       utc_ms(2027, 1, 1, 0, 0, 1),
       2027},
      {"a resumed reading moves on to the file's year",
       {"1/1 00:00:01.000"},
       jan_2027,
       2026,
       utc_ms(2027, 1, 1, 0, 0, 1),
       2027},
      {"dates with a year leave the hint alone",
       {"12/31/2026 23:59:59.000", "1/1/2027 00:00:01.000"},
       jan_2027,
       std::nullopt,
       utc_ms(2027, 1, 1, 0, 0, 1),
       std::nullopt},
  };
  // Each case starts a fresh parser from a checkpoint holding only its hint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkpoint from;
    from.year_hint = c.hint;
    CombatLogParser parser(builtin_parser_data(), utc(), from);
    parser.set_file_time(c.file_time_s);
    std::string text;
    // A bare event after each stamp, so only the dating is tested.
    for (const auto& stamp : c.stamps) text += stamp + "  MAP_CHANGE\n";
    parser.feed(text, 0);
    EXPECT_EQ(parser.unparsed(), 0u);
    // The parser's time after the last line, which is the stamp being checked.
    EXPECT_EQ(parser.utc_ms(), c.expected_ms);
    EXPECT_EQ(parser.year_hint(), c.expected_hint);
    EXPECT_EQ(parser.checkpoint().year_hint, c.expected_hint);
  }
}

TEST(CombatLogShapes, TheYearOfNewYearsPullsComesBackAfterARestart) {
  const std::string_view text = generated("new-year").text;
  const Json dealt = dealt_of(generated("new-year"));
  // Read up to the first pull's end, on New Year's morning; stop.
  const std::size_t stop = text.find('\n', text.find("ENCOUNTER_END")) + 1;
  CombatLogParser first(builtin_parser_data(), utc());
  // One minute into New Year's Day 2027.
  first.set_file_time(utc_ms(2027, 1, 1, 0, 1) / 1000);
  first.feed(text.substr(0, stop), 0);
  const auto before = pulls_of(first.take_closed());
  ASSERT_EQ(before.size(), 1u);
  expect_dealt(before[0], dealt["pulls"][0]);
  EXPECT_EQ(first.checkpoint().year_hint, 2027);

  // The program starts again; the file's time is not known this time, only the checkpoint.
  auto stored = log_file_state_from_json(
      Json::parse(log_file_state_to_json({"", 0, 0, first.checkpoint(), false, false}).dump()));
  ASSERT_TRUE(stored);
  CombatLogParser resumed(builtin_parser_data(), utc(), stored->checkpoint);
  // Reading resumes at the checkpoint's offset, so only the second pull is read.
  const auto after = pulls_of(parse_log_text(resumed, text.substr(stored->checkpoint.offset)));
  ASSERT_EQ(after.size(), 1u);
  expect_dealt(after[0], dealt["pulls"][1]);
  // The second pull is dated in 2027 from the stored hint alone.
  EXPECT_GE(after[0].started_ms, utc_ms(2027, 1, 1));
}

class CombatLogShapesTailer : public test::Sandbox {};

TEST_F(CombatLogShapesTailer, TheTailerDatesYearlessLinesByTheFilesTime) {
  const Json dealt = dealt_of(generated("january"));
  const fs::path dir = root_ / "Logs";
  fs::create_directories(dir);
  const fs::path file = dir / "WoWCombatLog.txt";
  write(file, std::string(generated("january").text));
  const std::int64_t mtime = file_time_of(dealt);
  // The file's modification time is set to the generated log's file time, which the tailer uses to
  // date lines without a year.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{mtime}}));

  std::map<std::string, LogFileState> logs;
  LogTails tails;
  tails.local_offset = utc();
  // The last argument is ten minutes after the file's time.
  const auto out = tail_logs(logs, dir, tails, builtin_parser_data(), 3650, false, mtime + 600);
  ASSERT_EQ(out.size(), 1u);
  const auto pulls = pulls_of(out[0].records);
  ASSERT_EQ(pulls.size(), 1u);
  expect_dealt(pulls[0], dealt["pulls"][0]);
  // The year learned from the file's time is kept in the log's stored checkpoint.
  EXPECT_EQ(logs.begin()->second.checkpoint.year_hint, 2027);
}

}  // namespace
}  // namespace lk
