/*
 * Drives CombatLogParser over hand-built log text and checks the closed pull and trash records,
 * its counters and its checkpoint. Each test builds a parser from the built-in data, a zero local
 * offset and an optional checkpoint. It passes text to feed along with the text's byte position
 * and drains finished records with take_closed; text left without a line break goes to parse_line,
 * and finish closes whatever is still open. Helpers compose lines from a fixed evening time stamp
 * and four-field unit blocks. Later tests feed the same text in chunks, or across a stored
 * checkpoint, to show that the records do not change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "combatlog/parser.h"
#include "combatlog/sample_log.h"
#include "core/state.h"
#include "support/generated_logs.h"

namespace lk {
namespace {

// Logs in these tests carry no offset unless a case says so; local time is UTC here.
LocalOffsetFn utc() {
  return [](std::int64_t) { return 0; };
}

// A default checkpoint starts a fresh reading; passing a stored one resumes from its offset and
// its facts.
CombatLogParser make_parser(const Checkpoint& from = {}) { return CombatLogParser(builtin_parser_data(), utc(), from); }

// Every line, the last one too, ends in a line break, so feed can consume the whole result; {"",
// "\r"} joins to 3 bytes.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Keeps only the pull records, in the order they closed.
std::vector<PullSummary> pulls_of(const std::vector<ClosedRecord>& records) {
  std::vector<PullSummary> out;
  for (const auto& r : records)
    if (auto* p = std::get_if<PullSummary>(&r)) out.push_back(*p);
  return out;
}

// The same filter for trash records.
std::vector<TrashSummary> trash_of(const std::vector<ClosedRecord>& records) {
  std::vector<TrashSummary> out;
  for (const auto& r : records)
    if (auto* t = std::get_if<TrashSummary>(&r)) out.push_back(*t);
  return out;
}

// Returns a pointer into p, valid only while p lives, or nullptr when no player has that name.
const PlayerSummary* player(const PullSummary& p, std::string_view name) {
  for (const auto& pl : p.players)
    if (pl.name == name) return &pl;
  return nullptr;
}

// Lines of a small raid: one hunter with a pet, one mage, a boss.
constexpr const char* kHunter = R"(Player-1-0A,"Hunter-Realm",0x514,0x0)";
constexpr const char* kMage = R"(Player-1-0B,"Mage-Realm",0x514,0x0)";
constexpr const char* kPet = R"(Pet-0-1-1-1-1-0C,"Wolf",0x1114,0x0)";
constexpr const char* kBoss = R"(Creature-0-1-249-1-10184-0D,"Onyxia",0xa48,0x0)";
constexpr const char* kWhelp = R"(Creature-0-1-249-1-11262-0E,"Whelp",0xa48,0x0)";
// A unit block with a nil name, used where an event has no real source or target.
constexpr const char* kNobody = R"(0000000000000000,nil,0x80000000,0x80000000)";

// The time stamp `second` seconds after 21:00 on the raid evening.
std::string at(int second, int ms = 0) {
  // Each stamp ends in the two spaces that separate time from event. Hours are not wrapped, so
  // second must stay below 10800; second 3661 with ms 5 gives 22:01:01.005.
  char buf[40];
  std::snprintf(buf, sizeof buf, "10/30/2026 %02d:%02d:%02d.%03d  ", 21 + second / 3600, second / 60 % 60,
                second % 60, ms);
  return buf;
}

Checkpoint with_year_hint(std::int32_t year) {
  Checkpoint c;
  c.year_hint = year;
  return c;
}

// "advanced" block of 17 fields for `unit_guid` with `owner`.
std::string advanced(const std::string& unit_guid, const std::string& owner = "0000000000000000") {
  // The owner defaults to the same guid that kNobody carries; pass a player guid to tie a pet to
  // its owner.
  return unit_guid + "," + owner + ",100,100,0,0,0,0,0,0,0,0,0.0,0.0,0,0.0,60";
}

// With no advanced block, the amount follows the target block directly, one field group shorter.
std::string swing(int second, int ms, const std::string& src, const std::string& dst, int amount,
                  const std::string& adv = "") {
  return at(second, ms) + "SWING_DAMAGE," + src + "," + dst + (adv.empty() ? "" : "," + adv) + "," +
         std::to_string(amount) + ",-1,1,0,0,0,nil,nil,nil,nil";
}

// Its last field, 249, is what a pull reports as instance_id.
const std::string kStart = at(0) + R"(ENCOUNTER_START,1084,"Onyxia",9,40,249)";
// The default ends with success 1 and a fight time of 60000 ms. The cases below show that a fight
// time becomes the duration only when it is above 0 and below 14,400,000 ms; otherwise the
// duration comes from the stamps, 30 s for end_line(30) after kStart.
std::string end_line(int second, const std::string& rest = R"(1084,"Onyxia",9,40,1,60000)") {
  return at(second) + "ENCOUNTER_END," + rest;
}

// check gets the parser after feeding, plus the records it closed; from lets a case start from a
// prepared checkpoint.
struct LineCase {
  const char* name;
  std::vector<std::string> lines;
  std::function<void(const CombatLogParser&, const std::vector<ClosedRecord>&)> check;
  Checkpoint from = {};
};

// Each case feeds its lines in one piece to a fresh parser. In the activity cases, a swing 3600 ms
// after the previous one adds 3.6 s of activity and one at 3601 ms adds none; a UNIT_DIED within
// 1.5 s of a feign-death cast is not a death.
TEST(CombatLogParser, LineCases) {
  const std::vector<LineCase> cases = {
      {"zone with a quoted comma",
       {at(0) + R"(ZONE_CHANGE,249,"Lair, the Deep",9)"},
       [](auto& p, auto&) {
         ASSERT_TRUE(p.zone());
         // The quoted comma stays in the name instead of splitting the field.
         EXPECT_EQ(*p.zone(), (Zone{249, "Lair, the Deep", 9}));
       }},
      {"nil zone name is absent",
       {at(0) + "ZONE_CHANGE,249,nil,0"},
       [](auto& p, auto&) { EXPECT_EQ(*p.zone(), (Zone{249, std::nullopt, 0})); }},
      {"year hint for a date without a year",
       {"10/30 21:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.local_ms(), (days_from_civil(2024, 10, 30) * 86400 + 21 * 3600) * 1000); },
       with_year_hint(2024)},
      {"no year and no hint is 2026",
       {"10/30 21:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.local_ms(), (days_from_civil(2026, 10, 30) * 86400 + 21 * 3600) * 1000); }},
      {"two-digit year",
       {"10/30/26 21:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.local_ms(), (days_from_civil(2026, 10, 30) * 86400 + 21 * 3600) * 1000); }},
      {"six-digit fraction",
       {"10/30/2026 21:00:00.123456  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.local_ms() % 1000, 123); }},
      {"letter in fraction",
       {"10/30/2026 21:00:00.12a  MAP_CHANGE"},
       [](auto& p, auto&) {
         // The unparsed line leaves the checkpoint at 0, unlike the empty lines of a later case,
         // which move it.
         EXPECT_EQ(p.unparsed(), 1u);
         EXPECT_EQ(p.offset(), 0u);
       }},
      {"offset -5 is kept for later lines",
       {"10/30/2026 21:00:00.000-5  MAP_CHANGE", "10/30/2026 22:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) {
         // -5 is read as hours and stored as -300 minutes. The second line has no offset of its
         // own and is converted with the kept one: local 22:00 becomes UTC 03:00, 5 h later.
         EXPECT_EQ(p.tz_offset_min(), -300);
         EXPECT_EQ(p.utc_ms() - p.local_ms(), 5 * 3600 * 1000);
       }},
      {"offset with minutes",
       {"10/30/2026 21:00:00.000+5:30  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.tz_offset_min(), 330); }},
      {"unreadable offset is ignored",
       {"10/30/2026 21:00:00.000-x  MAP_CHANGE"},
       [](auto& p, auto&) {
         // An offset that is not a number is dropped, and the line is still read.
         EXPECT_EQ(p.tz_offset_min(), std::nullopt);
         EXPECT_EQ(p.unparsed(), 0u);
       }},
      {"impossible month",
       {"13/30/2026 21:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) { EXPECT_EQ(p.unparsed(), 1u); }},
      {"years beyond 9999",
       {"10/30/9999 21:00:00.000  MAP_CHANGE", "10/30/10000 21:00:00.000  MAP_CHANGE",
        "10/30/300000 21:00:00.000  MAP_CHANGE"},
       [](auto& p, auto&) {
         // Year 9999 is read; 10000 and 300000 are counted as unparsed and leave local_ms at the
         // last line that was read.
         EXPECT_EQ(p.unparsed(), 2u);
         EXPECT_EQ(p.local_ms(), (days_from_civil(9999, 10, 30) * 86400 + 21 * 3600) * 1000);
       }},
      {"future event",
       {at(0) + "THIS_IS_A_FUTURE_EVENT," + kHunter + "," + kBoss},
       [](auto& p, auto&) {
         // An event name the parser does not know counts as unknown, not as unparsed.
         EXPECT_EQ(p.unknown_events(), 1u);
         EXPECT_EQ(p.unparsed(), 0u);
       }},
      {"no two spaces",
       {"10/30/2026 21:00:00.000 MAP_CHANGE"},
       [](auto& p, auto&) {
         // One space is not enough: the line is counted but unparsed.
         EXPECT_EQ(p.unparsed(), 1u);
         EXPECT_EQ(p.lines(), 1u);
         EXPECT_EQ(p.offset(), 0u);
       }},
      {"empty and CR-only lines move the checkpoint",
       {"", "\r"},
       [](auto& p, auto&) {
         // A lone CR before the line break is dropped; offset 3 covers the "\n\r\n" bytes.
         EXPECT_EQ(p.lines(), 2u);
         EXPECT_EQ(p.offset(), 3u);
       }},
      {"header facts",
       {at(0) + "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.7,PROJECT_ID,2"},
       [](auto& p, auto&) { EXPECT_EQ(p.meta(), (LogMeta{20, true, "1.15.7", 2, std::nullopt})); }},
      {"ENCOUNTER_END with another id",
       {kStart, end_line(30, R"(610,"Razorgore",9,40,1,30000)")},
       [](auto&, auto& closed) {
         // An END for another encounter still closes the open pull, but gives no verdict.
         auto pulls = pulls_of(closed);
         ASSERT_EQ(pulls.size(), 1u);
         EXPECT_EQ(pulls[0].success, std::nullopt);
         EXPECT_EQ(pulls[0].duration_s, 30.0);
       }},
      {"fight time 0 is ignored",
       {kStart, end_line(30, R"(1084,"Onyxia",9,40,0,0)")},
       [](auto&, auto& closed) {
         // Fight time 0 falls back to the stamps, and a success field of 0 reads as false.
         EXPECT_EQ(pulls_of(closed)[0].duration_s, 30.0);
         EXPECT_EQ(pulls_of(closed)[0].success, false);
       }},
      {"fight time 14,400,000 is ignored",
       {kStart, end_line(30, R"(1084,"Onyxia",9,40,1,14400000)")},
       [](auto&, auto& closed) { EXPECT_EQ(pulls_of(closed)[0].duration_s, 30.0); }},
      {"fight time 14,399,999 is used",
       {kStart, end_line(30, R"(1084,"Onyxia",9,40,1,14399999)")},
       [](auto&, auto& closed) { EXPECT_EQ(pulls_of(closed)[0].duration_s, 14400.0); }},
      {"second START without END",
       {kStart, at(20) + R"(ENCOUNTER_START,1084,"Onyxia",9,40,249)", end_line(50)},
       [](auto&, auto& closed) {
         // A second START closes the first pull at its own time, 20 s, with no verdict; the END
         // then closes the second pull.
         auto pulls = pulls_of(closed);
         ASSERT_EQ(pulls.size(), 2u);
         EXPECT_EQ(pulls[0].success, std::nullopt);
         EXPECT_EQ(pulls[0].duration_s, 20.0);
         EXPECT_EQ(pulls[1].success, true);
       }},
      {"END without a pull changes nothing but the checkpoint",
       {end_line(5)},
       [](auto& p, auto& closed) {
         // With no pull open, END closes nothing, yet its bytes still move the checkpoint.
         EXPECT_TRUE(closed.empty());
         EXPECT_GT(p.offset(), 0u);
       }},
      {"pull zone takes the instance id when no zone was set",
       {kStart, end_line(10)},
       [](auto&, auto& closed) {
         // No ZONE_CHANGE was read, so only the START's instance id is known.
         const PullSummary pull = pulls_of(closed)[0];
         EXPECT_EQ(pull.instance_id, 249u);
         EXPECT_EQ(pull.zone, std::nullopt);
       }},
      {"seven-field unit line",
       {kStart, at(1) + R"(SWING_DAMAGE,Player-1-0A,"Hunter-Realm",0x514,0x0,Creature-0-1,"Onyxia",0xa48)", end_line(10)},
       [](auto& p, auto& closed) {
         // Seven fields cannot hold two four-field unit blocks, so the event counts as unknown and
         // no names are learned.
         EXPECT_EQ(p.unknown_events(), 1u);
         EXPECT_TRUE(p.guid_name().empty());
         EXPECT_TRUE(pulls_of(closed)[0].players.empty());
       }},
      {"pet credited through the advanced block",
       {kStart, swing(1, 0, kHunter, kBoss, 10), swing(2, 0, kPet, kBoss, 50, advanced("Pet-0-1-1-1-1-0C", "Player-1-0A")),
        end_line(10)},
       [](auto& p, auto& closed) {
         // The swing of 10 and the pet's 50 both go to the owner named in the pet's advanced
         // block: 60 in total.
         const auto pulls = pulls_of(closed);
         auto* hunter = player(pulls[0], "Hunter-Realm");
         ASSERT_TRUE(hunter);
         EXPECT_EQ(hunter->damage, 60);
         EXPECT_EQ(hunter->pets, std::vector<std::string>{"Wolf"});
         EXPECT_EQ(p.pet_owner().at("Pet-0-1-1-1-1-0C").owner, "Player-1-0A");
       }},
      {"swing 3600 ms after the last adds activity",
       {kStart, swing(1, 0, kHunter, kBoss, 10), swing(4, 600, kHunter, kBoss, 10), end_line(10)},
       [](auto&, auto& closed) { EXPECT_EQ(player(pulls_of(closed)[0], "Hunter-Realm")->active_s, 3.6); }},
      {"swing 3601 ms after the last adds none",
       {kStart, swing(1, 0, kHunter, kBoss, 10), swing(4, 601, kHunter, kBoss, 10), end_line(10)},
       [](auto&, auto& closed) { EXPECT_EQ(player(pulls_of(closed)[0], "Hunter-Realm")->active_s, 0.0); }},
      {"feign death then UNIT_DIED within 1.5 s is no death",
       {kStart, at(1) + "SPELL_CAST_SUCCESS," + kHunter + "," + kNobody + R"(,5384,"Feign Death",0x1)",
        at(2, 500) + "UNIT_DIED," + kNobody + "," + kHunter + ",0", end_line(10)},
       [](auto&, auto& closed) { EXPECT_TRUE(player(pulls_of(closed)[0], "Hunter-Realm")->deaths.empty()); }},
      {"feign death then UNIT_DIED after 1.501 s is a death",
       {kStart, at(1) + "SPELL_CAST_SUCCESS," + kHunter + "," + kNobody + R"(,5384,"Feign Death",0x1)",
        at(2, 501) + "UNIT_DIED," + kNobody + "," + kHunter + ",0", end_line(10)},
       [](auto&, auto& closed) { EXPECT_EQ(player(pulls_of(closed)[0], "Hunter-Realm")->deaths.size(), 1u); }},
      {"trash in an instance with a difficulty",
       {at(0) + R"(ZONE_CHANGE,249,"Lair",9)", swing(1, 0, kMage, kWhelp, 70), swing(3, 0, kMage, kWhelp, 30),
        at(9) + "ZONE_CHANGE,1,nil,0"},
       [](auto&, auto& closed) {
         // Swings of 70 and 30 at 1 s and 3 s make one trash segment of 100 damage lasting 2000
         // ms, closed by the zone change at 9 s.
         auto trash = trash_of(closed);
         ASSERT_EQ(trash.size(), 1u);
         EXPECT_EQ(trash[0].players.at(0).damage, 100);
         EXPECT_EQ(trash[0].ended_ms - trash[0].started_ms, 2000);
         EXPECT_EQ(trash[0].instance_id, 249u);  // the zone in force when it closed
       }},
      {"no trash with difficulty 0",
       {at(0) + R"(ZONE_CHANGE,249,"Lair",0)", swing(1, 0, kMage, kWhelp, 70), at(9) + "ZONE_CHANGE,1,nil,0"},
       [](auto& p, auto& closed) {
         // Difficulty 0 gives no trash record, yet the checkpoint still moves past all three
         // lines.
         EXPECT_TRUE(closed.empty());
         EXPECT_EQ(p.offset(), join({at(0) + R"(ZONE_CHANGE,249,"Lair",0)", swing(1, 0, kMage, kWhelp, 70),
                                      at(9) + "ZONE_CHANGE,1,nil,0"}).size());
       }},
      {"invalid UTF-8 is replaced, not rejected",
       {at(0) + "ZONE_CHANGE,249,\"L\xff" "air\",9"},
       [](auto& p, auto&) { EXPECT_EQ(p.zone()->name, "L\xEF\xBF\xBD" "air"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CombatLogParser parser = make_parser(c.from);
    const std::string text = join(c.lines);
    // Each text ends in a line break, so every byte is consumed.
    EXPECT_EQ(parser.feed(text, 0), text.size());
    c.check(parser, parser.take_closed());
  }
}

// Ids 1 to 97 are applied to the mage as buffs before the pull, then one debuff, then buff 2 is
// removed.
TEST(CombatLogParser, BuffsAtThePullAndTheirLimit) {
  std::vector<std::string> lines;
  for (int id = 1; id <= 97; ++id)
    lines.push_back(at(0) + "SPELL_AURA_APPLIED," + kMage + "," + kMage + "," + std::to_string(id) + R"(,"Buff",0x1,BUFF)");
  lines.push_back(at(0) + "SPELL_AURA_APPLIED," + kMage + "," + kMage + R"(,500,"Debuff",0x1,DEBUFF)");
  lines.push_back(at(0) + "SPELL_AURA_REMOVED," + kMage + "," + kMage + R"(,2,"Buff",0x1,BUFF)");
  lines.push_back(kStart);
  lines.push_back(swing(1, 0, kMage, kBoss, 5));
  lines.push_back(end_line(5));
  CombatLogParser parser = make_parser();
  auto pulls = pulls_of(parse_log_text(parser, join(lines)));
  const auto& auras = player(pulls[0], "Mage-Realm")->auras_at_pull;
  EXPECT_EQ(auras.size(), 95u);  // 96 taken (97 refused), one removed; the debuff never counts
  EXPECT_EQ(auras.front(), 1u);
  EXPECT_EQ(auras.back(), 96u);
  EXPECT_EQ(std::count(auras.begin(), auras.end(), 2u), 0);
}

// Six breaths of 100 to 600 at 1 to 6 s, a 900 swing at 7 s and a death at 8 s: seven hits in all,
// of which the death keeps five.
TEST(CombatLogParser, DeathKeepsTheLastHitsAndTheKillingBlow) {
  auto breath = [](int second, int amount) {
    return at(second) + "SPELL_DAMAGE," + kBoss + "," + kMage + R"(,18435,"Flame Breath",0x4,)" +
           advanced("Creature-0-1-249-1-10184-0D") + "," + std::to_string(amount) + ",-1,4,0,0,0,nil,nil,nil,nil";
  };
  std::vector<std::string> lines = {kStart};
  for (int s = 1; s <= 6; ++s) lines.push_back(breath(s, 100 * s));
  lines.push_back(swing(7, 0, kBoss, kMage, 900, advanced("Creature-0-1-249-1-10184-0D")));
  lines.push_back(at(8) + "UNIT_DIED," + kNobody + "," + kMage + ",0");
  lines.push_back(end_line(20));
  CombatLogParser parser = make_parser();
  const auto pulls = pulls_of(parse_log_text(parser, join(lines)));
  const auto* mage = player(pulls[0], "Mage-Realm");
  ASSERT_EQ(mage->deaths.size(), 1u);
  const Death& d = mage->deaths[0];
  EXPECT_EQ(d.t, 8.0);
  ASSERT_EQ(d.last_hits.size(), 5u);  // the two oldest breaths dropped
  // The oldest hit kept is the third breath, 300; the newest is the swing, which has no spell.
  EXPECT_EQ(d.last_hits.front().amount, 300);
  EXPECT_EQ(d.last_hits.back().spell, std::nullopt);
  ASSERT_TRUE(d.killing_blow);
  // The last hit before the death is the killing blow.
  EXPECT_EQ(d.killing_blow->amount, 900);
  EXPECT_EQ(mage->avoidable_taken, 100 + 200 + 300 + 400 + 500 + 600);  // built-in data: breath is avoidable
  // The breath, 2100 in all, is the first entry, ahead of the 900 swing.
  EXPECT_EQ(mage->taken_by_ability.at(0).name, "Flame Breath");
}

TEST(CombatLogParser, CastsTicksHealsAndAbsorbs) {
  const std::string priest = R"(Player-1-0F,"Priest-Realm",0x514,0x0)";
  const std::vector<std::string> lines = {
      kStart,
      // A cast started 2 s before it lands counts from its start.
      at(1) + "SPELL_CAST_START," + kMage + "," + kNobody + R"(,25306,"Fireball",0x4)",
      at(3) + "SPELL_CAST_SUCCESS," + kMage + "," + kBoss + R"(,25306,"Fireball",0x4,)" + advanced("Player-1-0B"),
      // A channel ticking every second after its cast is active from the cast to the last tick.
      at(10) + "SPELL_CAST_SUCCESS," + kMage + "," + kBoss + R"(,10,"Blizzard",0x10,)" + advanced("Player-1-0B"),
      at(11) + "SPELL_PERIODIC_DAMAGE," + kMage + "," + kBoss + R"(,10,"Blizzard",0x10,)" + advanced("Player-1-0B") +
          ",100,-1,16,0,0,0,nil,nil,nil,nil",
      at(12) + "SPELL_PERIODIC_DAMAGE," + kMage + "," + kBoss + R"(,10,"Blizzard",0x10,)" + advanced("Player-1-0B") +
          ",100,-1,16,0,0,0,nil,nil,nil,nil",
      at(13) + "SPELL_HEAL," + priest + "," + kMage + R"(,2060,"Greater Heal",0x2,)" + advanced("Player-1-0F") +
          ",1000,300,0,nil",
      at(14) + "SPELL_ABSORBED," + kBoss + "," + kMage + "," + priest + R"(,17,"Power Word: Shield",2,250,0)",
      at(15) + "SPELL_CAST_SUCCESS," + kMage + "," + kNobody + R"(,17531,"Restore Mana",0x1,)" + advanced("Player-1-0B"),
      at(16) + "SPELL_INTERRUPT," + kMage + "," + kBoss + R"(,2139,"Counterspell",0x40,18392,"Fireball",4)",
      end_line(20),
  };
  CombatLogParser parser = make_parser();
  const auto pull = pulls_of(parse_log_text(parser, join(lines)))[0];
  const auto* mage = player(pull, "Mage-Realm");
  // The three CAST_SUCCESS lines count; CAST_START and the interrupt do not.
  EXPECT_EQ(mage->casts, 3u);
  // [1,3] + [10,12] (cast and ticks, merged with [10,11.5]) + [15,16.5] = 2 + 2 + 1.5
  EXPECT_EQ(mage->active_s, 5.5);
  // Spell 17531 gets the name given in the built-in consumable table, not the name written in the
  // line.
  EXPECT_EQ(mage->consumables_used.at("Major Mana Potion"), 1u);
  EXPECT_EQ(mage->interrupts, 1u);
  const auto* priest_summary = player(pull, "Priest-Realm");
  // 1000 healed less 300 overheal gives 700.
  EXPECT_EQ(priest_summary->healing, 700);
  EXPECT_EQ(priest_summary->overheal, 300);
  // The absorb goes to the unit in the third block of SPELL_ABSORBED.
  EXPECT_EQ(priest_summary->absorbs, 250);
}

// A summoned unit's damage goes to its summoner, and UNIT_DESTROYED drops the unit from the owner
// map while it stays listed as a pet.
TEST(CombatLogParser, SummonedGuardiansAndTheirEnd) {
  const std::string totem = R"(Creature-0-1-249-1-2523-10,"Searing Totem",0x2114,0x0)";
  const std::vector<std::string> lines = {
      kStart,
      at(1) + "SPELL_SUMMON," + kMage + "," + totem + R"(,3599,"Searing Totem",0x4)",
      at(2) + "SPELL_DAMAGE," + totem + "," + kBoss + R"(,3606,"Attack",0x4,)" + advanced("Creature-0-1-249-1-2523-10") +
          ",40,-1,4,0,0,0,nil,nil,nil,nil",
      at(3) + "UNIT_DESTROYED," + kNobody + "," + totem + ",0",
      end_line(5),
  };
  CombatLogParser parser = make_parser();
  const auto pull = pulls_of(parse_log_text(parser, join(lines)))[0];
  EXPECT_EQ(player(pull, "Mage-Realm")->damage, 40);
  EXPECT_EQ(player(pull, "Mage-Realm")->pets, std::vector<std::string>{"Searing Totem"});
  EXPECT_TRUE(parser.pet_owner().empty());
}

// A totem heard of once at the pull start is forgotten once the pull is over and it has been
// silent for 15 minutes; a guardian fighting the boss all pull stays until it, too, has been
// silent that long; a hunter's pet stays. What they did in the pull is credited either way.
TEST(CombatLogParser, GuardiansNotHeardOfForAWhileAreForgotten) {
  const std::string totem_guid = "Creature-0-1-249-1-2523-10", imp_guid = "Creature-0-1-249-1-12922-11";
  const std::string totem = totem_guid + R"(,"Searing Totem",0x2114,0x0)", imp = imp_guid + R"(,"Imp Minion",0x2114,0x0)";
  std::vector<std::string> lines = {
      kStart,
      at(1) + "SPELL_SUMMON," + kMage + "," + totem + R"(,3599,"Searing Totem",0x4)",
      at(1) + "SPELL_SUMMON," + kMage + "," + imp + R"(,12740,"Summon Imp Minion",0x20)",
      at(1) + "SPELL_SUMMON," + kHunter + "," + kPet + R"(,883,"Call Pet",0x1)",
      swing(2, 0, totem, kBoss, 40),
      swing(2, 0, kPet, kBoss, 5),
  };
  // The imp swings at 60, 120 and so on up to 1740 s: 29 swings of 10.
  for (int second = 60; second < 1800; second += 60) lines.push_back(swing(second, 0, imp, kBoss, 10));
  lines.push_back(end_line(1800, R"(1084,"Onyxia",9,40,1,1800000)"));
  CombatLogParser parser = make_parser();
  parser.feed(join(lines), 0);
  const auto pulls = pulls_of(parser.take_closed());
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(player(pulls[0], "Mage-Realm")->damage, 40 + 29 * 10);
  EXPECT_EQ(player(pulls[0], "Hunter-Realm")->damage, 5);
  const auto owners = [&] {
    std::vector<std::string> kept;
    // Reads the owners stored in the checkpoint and checks that the live map holds as many.
    for (const auto& [unit, owner] : parser.checkpoint().pet_owner) kept.push_back(unit);
    EXPECT_EQ(kept.size(), parser.pet_owner().size());
    return kept;
  };
  // At the pull's end the totem, silent since 2 s, is gone; the imp last swung 60 s earlier, and
  // the pet stays.
  EXPECT_EQ(owners(), (std::vector<std::string>{imp_guid, "Pet-0-1-1-1-1-0C"}));

  parser.feed(at(1740 + 15 * 60) + "MAP_CHANGE\n", 0);  // the imp last swung at 1740 s
  EXPECT_EQ(owners(), (std::vector<std::string>{imp_guid, "Pet-0-1-1-1-1-0C"})) << "silent for exactly 15 minutes";
  // One minute later the imp has been silent for 16 minutes and is dropped; the pet is not.
  parser.feed(at(1740 + 16 * 60) + "MAP_CHANGE\n", 0);
  EXPECT_EQ(owners(), (std::vector<std::string>{"Pet-0-1-1-1-1-0C"}));
}

// Slot n holds item 1000+n at level 60+n; slot 1 carries enchant 2543, slot 3 has gems 111 and
// 222, slot 2 is empty and slot 5 has a bare gem.
TEST(CombatLogParser, CombatantInfoGearTalentsAndBuffs) {
  std::string gear = "[";
  for (int slot = 1; slot <= 19; ++slot) {
    if (slot > 1) gear += ",";
    if (slot == 2) gear += "(0,0,(),(),())";  // empty slot: skipped but counted
    else if (slot == 5) gear += "(1005,65,(0,0,0),(),333)";  // a gem written without brackets
    else gear += "(" + std::to_string(1000 + slot) + "," + std::to_string(60 + slot) + ",(" +
                 std::string(slot == 1 ? "2543" : "0") + ",0,0),(),(" + (slot == 3 ? "111,222" : "") + "))";
  }
  gear += "]";
  const std::vector<std::string> lines = {
      kStart,
      at(0) + "COMBATANT_INFO,Player-1-0B,1,10,20,30,40,50,63,(1,2,3),(0,0,0,0)," + gear +
          ",[(1,2,3)],[Player-1-0F,10938,Player-1-0A,10157],0",
      swing(1, 0, kMage, kBoss, 5),
      end_line(5),
  };
  CombatLogParser parser = make_parser();
  const auto pulls = pulls_of(parse_log_text(parser, join(lines)));
  const auto* mage = player(pulls[0], "Mage-Realm");
  ASSERT_TRUE(mage);
  EXPECT_EQ(mage->spec_id, 63u);
  EXPECT_EQ(mage->talents, "(1,2,3)");
  // The 19 slots less the empty one.
  ASSERT_EQ(mage->gear.size(), 18u);
  EXPECT_EQ(mage->gear[0], (GearItem{1, 1001, 61, 2543, {}}));
  // Indexes follow the kept items, so index 1 is slot 3.
  EXPECT_EQ(mage->gear[1].slot, 3);
  EXPECT_EQ(mage->gear[1].gems, (std::vector<std::uint32_t>{111, 222}));
  // An enchant of 0 reads as none.
  EXPECT_EQ(mage->gear[3], (GearItem{5, 1005, 65, std::nullopt, {333}}));
  // The aura list pairs a caster guid with a spell id; the ids come out ascending, not in list
  // order.
  EXPECT_EQ(mage->auras_at_pull, (std::vector<std::uint32_t>{10157, 10938}));
  // Slots 1-19 hold 61..79 but for the empty slot 2; slots 4 and 19 do not count.
  EXPECT_EQ(mage->item_level, round1((61.0 + 63 + 65 + 66 + 67 + 68 + 69 + 70 + 71 + 72 + 73 + 74 + 75 + 76 + 77 + 78) / 16));
  // Slots 4, 6, 11 to 14, 18 and 19 are not listed, though they have no enchant either.
  EXPECT_EQ(mage->unenchanted_slots, (std::vector<std::uint8_t>{3, 5, 7, 8, 9, 10, 15, 16, 17}));
}

// The sample closes three pulls, the first failed and the last won, and three trash segments, with
// every line read.
TEST(CombatLogParser, BuiltInSampleGivesThreePulls) {
  CombatLogParser parser = make_parser();
  const auto closed = parse_log_text(parser, sample_raid_log());
  const auto pulls = pulls_of(closed);
  ASSERT_EQ(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].success, false);
  EXPECT_EQ(pulls[2].success, true);
  EXPECT_EQ(trash_of(closed).size(), 3u);
  EXPECT_EQ(parser.unparsed(), 0u);
  EXPECT_EQ(parser.zone()->name, "Orgrimmar");
  // The hunter's feign death is no death; the mage's breath-and-bite death has its killing blow.
  const auto* hunter = player(pulls[0], "Corvane-Thornvale");
  ASSERT_TRUE(hunter);
  EXPECT_EQ(hunter->deaths.size(), 1u);
  EXPECT_EQ(hunter->pets, std::vector<std::string>{"Gristle"});
  const auto* mage = player(pulls[0], "Lyrandel-Dragon'sCall");
  ASSERT_TRUE(mage && mage->deaths.size() == 1 && mage->deaths[0].killing_blow);
  EXPECT_EQ(mage->deaths[0].killing_blow->overkill, 420);
  EXPECT_FALSE(player(pulls[2], "Brannoc-Thornvale")->consumables_used.empty());
}

// Feeds `text` in pieces of random sizes, keeping the unconsumed rest like the tailer does.
std::vector<ClosedRecord> feed_in_chunks(CombatLogParser& parser, std::string_view text, std::mt19937& rng,
                                         std::size_t max_chunk) {
  // pending holds bytes that have been fed but not yet consumed, and position is the file offset
  // of its first byte; each piece is 1 to max_chunk bytes long.
  std::vector<ClosedRecord> out;
  std::string pending;
  std::uint64_t position = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + rng() % max_chunk);
    pending.append(text.substr(at, n));
    at += n;
    const std::size_t used = parser.feed(pending, position);
    position += used;
    pending.erase(0, used);
    for (auto& r : parser.take_closed()) out.push_back(std::move(r));
  }
  // A last line without a break is left in pending by feed, so it is read here, before finish
  // closes what is still open.
  if (!pending.empty()) parser.parse_line(pending, text.size());
  parser.finish(text.size());
  for (auto& r : parser.take_closed()) out.push_back(std::move(r));
  return out;
}

TEST(CombatLogParser, ChunkSizesDoNotChangeTheRecords) {
  // The sample, then odd lines: CRLF, invalid UTF-8, an unparsed line and no final line break.
  std::string text(sample_raid_log());
  // "\xc3" starts a UTF-8 sequence that never completes, and the line ends in CRLF.
  text += at(3600) + "ZONE_CHANGE,249,\"Lair \xc3\",9\r\n";
  text += swing(3601, 0, kMage, kWhelp, 5) + "\r\ngarbage\n" + swing(3602, 0, kMage, kWhelp, 7);
  CombatLogParser whole = make_parser();
  const auto expected = parse_log_text(whole, text);
  // The sample's three segments plus the one these swings open.
  ASSERT_EQ(trash_of(expected).size(), 4u);
  for (unsigned seed = 0; seed < 150; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    CombatLogParser chunked = make_parser();
    // Every third seed uses pieces of at most 7 bytes, which split most lines and stamps; the
    // other seeds use up to 4000.
    const auto got = feed_in_chunks(chunked, text, rng, seed % 3 == 0 ? 7 : 4000);
    // The record lists must match exactly, order included.
    ASSERT_EQ(got, expected);
    EXPECT_EQ(chunked.lines(), whole.lines());
    EXPECT_EQ(chunked.unparsed(), whole.unparsed());
    EXPECT_EQ(chunked.unknown_events(), whole.unknown_events());
  }
}

// A line dated far after the file was written (a clock gone wrong, a line written by
// another program) is not read; the pulls around it are.
TEST(CombatLogParser, LinesMoreThanADayAfterTheFilesTimeAreNotRead) {
  // 22:00 UTC on the day of the log lines; with the zero offset, at(0) is file_time - 3600.
  const std::int64_t file_time = (days_from_civil(2026, 10, 30) * 86400) + 22 * 3600;
  // The first stamp is centuries late; the second is 26 hours after file_time.
  for (const std::string& late : {std::string("10/30/2300 21:00:40.000  "), std::string("11/1/2026 00:00:00.000  ")}) {
    SCOPED_TRACE(late);
    CombatLogParser p = make_parser();
    p.set_file_time(file_time);
    const auto pulls = pulls_of(parse_log_text(
        p, join({kStart, swing(5, 0, kHunter, kBoss, 100), late + R"(ENCOUNTER_START,610,"Razorgore",9,40,469)",
                 end_line(30), at(40) + R"(ENCOUNTER_START,1084,"Onyxia",9,40,249)", end_line(70)})));
    // Only the late START is dropped, so the first pull ends at end_line(30) and a second one
    // starts at 40 s.
    EXPECT_EQ(p.unparsed(), 1u);
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[0].encounter, "Onyxia");
    EXPECT_EQ(pulls[1].started_ms, (file_time - 3600 + 40) * 1000);
  }
  // Within the day after the file's time, lines are read: the time is UTC, the lines local.
  CombatLogParser p = make_parser();
  // The lines at 21:00 are then 19 hours after the file time, within the day.
  p.set_file_time(file_time - 20 * 3600);
  parse_log_text(p, join({kStart, end_line(30)}));
  EXPECT_EQ(p.unparsed(), 0u);
}

// A line longer than the cap is counted as unparsed and its bytes are never held, whether it
// comes whole or in pieces, and whether or not it ends with a line break; the lines around it
// read as if it were not there.
TEST(CombatLogParser, ALineLongerThanTheCapIsPassedOverHoweverItArrives) {
  // The stamp, the event and a cap's worth of x's: longer than the cap.
  const std::string overlong = at(1) + "SWING_DAMAGE," + std::string(CombatLogParser::kMaxLineBytes, 'x');
  const std::vector<std::string> lines = {kStart, swing(2, 0, kMage, kBoss, 100), swing(3, 0, kMage, kBoss, 50),
                                          end_line(60)};
  CombatLogParser without = make_parser();
  const auto expected = parse_log_text(without, join(lines));
  ASSERT_EQ(pulls_of(expected).size(), 1u);
  // The long line sits between two lines, and again at the end with no line break.
  const std::string text = join({lines[0], lines[1], overlong, lines[2], lines[3]}) + overlong;
  // The whole text, pieces smaller than the cap, exactly the cap, one byte over it and far larger.
  for (const std::size_t chunk : {text.size(), std::size_t{1000}, CombatLogParser::kMaxLineBytes,
                                  CombatLogParser::kMaxLineBytes + 1, std::size_t{100'000}}) {
    SCOPED_TRACE(chunk);
    CombatLogParser p = make_parser();
    std::vector<ClosedRecord> got;
    std::string pending;
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < text.size(); i += chunk) {
      pending.append(text, i, chunk);
      const std::size_t used = p.feed(pending, position);
      position += used;
      pending.erase(0, used);
      // The bytes of an overlong line are dropped as they arrive rather than kept in pending.
      EXPECT_LE(pending.size(), CombatLogParser::kMaxLineBytes);
    }
    if (!pending.empty()) p.parse_line(pending, text.size());
    p.finish(text.size());
    for (auto& r : p.take_closed()) got.push_back(std::move(r));
    EXPECT_EQ(got, expected);
    // Five terminated lines plus the unterminated long one; both long lines are unparsed.
    EXPECT_EQ(p.lines(), 6u);
    EXPECT_EQ(p.unparsed(), 2u);
  }
}

// Stops after every line, stores the checkpoint as state.json would and resumes in a new
// parser: the pulls are those of one reading. Besides the sample, a Forever log (its block
// length is learned) and a log without years that runs into New Year (its year is learned);
// both come back with the checkpoint.
TEST(CombatLogParser, ResumingFromAStoredCheckpointGivesTheSamePulls) {
  std::vector<std::pair<std::string_view, std::string_view>> logs = {{"sample", sample_raid_log()}};
  for (const auto& log : test::generated_logs())
    if (log.name == "forever" || log.name == "new-year") logs.emplace_back(log.name, log.text);
  // Every parser gets the same file time, so both readings judge late lines alike.
  const std::int64_t file_time = days_from_civil(2027, 1, 2) * 86400;
  const auto make = [&](const Checkpoint& from) {
    CombatLogParser p = make_parser(from);
    p.set_file_time(file_time);
    return p;
  };
  for (const auto& [name, text] : logs) {
    SCOPED_TRACE(std::string(name));
    CombatLogParser whole = make({});
    const auto expected = pulls_of(parse_log_text(whole, text));
    // stop walks through 0 and each offset just after a line break, up to the text's end.
    for (std::size_t stop = 0; stop <= text.size(); stop = text.find('\n', stop) + 1) {
      SCOPED_TRACE(stop);
      CombatLogParser first = make({});
      first.feed(text.substr(0, stop), 0);
      auto pulls = pulls_of(first.take_closed());

      LogFileState stored;
      stored.checkpoint = first.checkpoint();
      // The checkpoint goes to JSON text and back, and must come through unchanged.
      auto reloaded = log_file_state_from_json(Json::parse(log_file_state_to_json(stored).dump()));
      ASSERT_TRUE(reloaded);
      ASSERT_EQ(reloaded->checkpoint, stored.checkpoint);

      CombatLogParser resumed = make(reloaded->checkpoint);
      // Reading resumes at the checkpoint's offset, which can lie before stop while a pull was
      // open, so those lines are read again.
      const std::uint64_t from = reloaded->checkpoint.offset;
      resumed.feed(text.substr(from), from);
      resumed.finish(text.size());
      // The pulls closed before stop plus those closed after resuming must equal one full reading.
      for (auto& p : pulls_of(resumed.take_closed())) pulls.push_back(std::move(p));
      ASSERT_EQ(pulls, expected);
      if (stop == text.size()) break;
    }
  }
}

TEST(CombatLogParser, CheckpointKeepsTheFactsOfItsOffset) {
  // A buff applied and a zone change during a pull are not in the checkpoint, which still
  // points before the pull.
  const std::vector<std::string> before = {at(0) + R"(ZONE_CHANGE,249,"Lair",9)",
                                           at(0) + "SPELL_AURA_APPLIED," + kMage + "," + kMage + R"(,1,"A",0x1,BUFF)"};
  const std::vector<std::string> during = {kStart,
                                           at(1) + "SPELL_AURA_APPLIED," + kMage + "," + kMage + R"(,2,"B",0x1,BUFF)",
                                           at(2) + R"(ZONE_CHANGE,250,"Other",1)"};
  CombatLogParser parser = make_parser();
  parser.feed(join(before) + join(during), 0);
  const Checkpoint c = parser.checkpoint();
  // The offset stops where the pull began, at the end of the lines before it.
  EXPECT_EQ(c.offset, join(before).size());
  // Only buff 1 was in force at that offset; the live parser also holds buff 2.
  EXPECT_EQ(c.auras.at("Mage-Realm"), std::vector<std::uint32_t>{1});
  // The stored zone is the one at the offset, not the later change.
  EXPECT_EQ(c.zone, (Zone{249, "Lair", 9}));
  EXPECT_EQ(parser.auras().at("Mage-Realm").size(), 2u);
}

}  // namespace
}  // namespace lk
