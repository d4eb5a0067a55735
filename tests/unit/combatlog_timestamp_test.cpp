#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "combatlog/timestamp.h"

namespace lk {
namespace {

bool same(const std::optional<TimeStamp>& a, const std::optional<TimeStamp>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->local_ms == b->local_ms && a->explicit_offset_min == b->explicit_offset_min &&
                a->year_given == b->year_given && a->month == b->month && a->day == b->day);
}

// A reader remembers the last date and second it read; what it gives must not depend on what it
// read before. Time stamps of every shape, in runs that share a date, a second or the text
// after the fraction, each read by one reader in turn and by a new reader alone.
TEST(TimeStamps, ReadingInTurnGivesWhatReadingAloneGives) {
  const std::vector<std::string> dates = {"10/30/2026", "10/30", "10/31", "2/29/2028", "1/1/26", "+3/+4", "13/1", "x"};
  const std::vector<std::string> seconds = {"21:00:00", "21:00:01", "9:5:7", "23:59:60", "24:00:00", "21:00"};
  const std::vector<std::string> fractions = {"", ".", ".0", ".12", ".123", ".1234", ".123456", ".1234567"};
  const std::vector<std::string> afters = {"", "-6", "+5:30", "-4.5", "+", "-x", "x", " "};
  std::mt19937 rng(20261218);
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  TimeStampReader in_turn;
  std::string date = dates[0], second = seconds[0], after = afters[0];
  for (int round = 0; round < 20000; ++round) {
    // Mostly the same date, second and ending as the line before, as in a log.
    if (rng() % 50 == 0) date = pick(dates);
    if (rng() % 8 == 0) second = pick(seconds);
    if (rng() % 20 == 0) after = pick(afters);
    const std::string text = date + " " + second + pick(fractions) + after;
    const std::int32_t year = rng() % 30 == 0 ? 2025 : 2026;
    TimeStampReader alone;
    ASSERT_TRUE(same(in_turn.read(text, year), alone.read(text, year))) << text << " in " << year;
  }
}

}  // namespace
}  // namespace lk
