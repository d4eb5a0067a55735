// Combat logs written by tools/make_sample_log.py at build time: a boss kill in every shape the
// game's clients write (and logs without a year around New Year), each with what the generator
// dealt, as JSON:
//   {"shape": name, "advanced_fields": block length or null,
//    "pulls": [{"boss", "health", "started_ms", "ended_ms",
//     "damage": {player: amount}, "healing": {...}, "damage_taken": {...}, "casts": {...},
//     "environmental": {"player", "type", "amount"}}]}
// Times are UTC milliseconds, reading the log's local times as UTC unless it writes an offset.
#pragma once

#include <string_view>
#include <vector>

namespace lk::test {

struct GeneratedLog {
  std::string_view name;  // the shape, or "january" and "new-year" for the year logs
  std::string_view text;
  std::string_view dealt;
};

const std::vector<GeneratedLog>& generated_logs();

}  // namespace lk::test
