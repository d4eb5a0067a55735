#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "combatlog/parse_log_command.h"

#include <fmt/format.h>
#include "combatlog/parser.h"
#include "combatlog/sample_log.h"
#include "combatlog/tailer.h"
#include "core/json_io.h"
#include "core/state.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using ParseLogTest = test::Sandbox;

TEST_F(ParseLogTest, PrintsTheUploadsOfTheSampleAndTheCounts) {
  const auto file = root_ / "WoWCombatLog-103026_210000.txt";
  write(file, std::string(sample_raid_log()));
  State state;
  state.clock_skew_s = 30;
  ASSERT_TRUE(save_state(system_disk(), state_path(), state));

  std::ostringstream out, err;
  ASSERT_EQ(run_parse_log(file.string(), out, err), 0);
  auto printed = parse_json_strict(out.str());
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ((*printed)["kind"], "pull-summaries");
  EXPECT_EQ((*printed)["v"], 1);
  EXPECT_EQ((*printed)["client"]["addon"], nullptr);
  EXPECT_EQ((*printed)["characters"], Json::array());
  const Json& payload = (*printed)["payload"];
  ASSERT_EQ(payload["pulls"].size(), 3u);
  EXPECT_EQ(payload["trash"].size(), 3u);
  EXPECT_EQ(payload["source"]["file"], "WoWCombatLog-103026_210000.txt");
  EXPECT_EQ(payload["source"]["parser_data"], "builtin-2026-10-30");
  const Json& first = payload["pulls"][0];
  EXPECT_EQ(first["server_started_at"].get<std::int64_t>(), first["started_at"].get<std::int64_t>() - 30);
  EXPECT_TRUE((*printed)["subject"].get<std::string>().starts_with("WoWCombatLog-103026_210000.txt#p:1084:9:"));

  const auto lines = std::count(sample_raid_log().begin(), sample_raid_log().end(), '\n');
  EXPECT_EQ(err.str(), "lines " + std::to_string(lines) + " (unparsed 0, unknown events 1)\n");
}

TEST_F(ParseLogTest, ALogOfManyPiecesAndPullsGivesTheUploadsOfAWholeReading) {
  // More than one 4 MiB piece, lines across piece ends, hundreds of pulls and trash segments.
  std::string text;
  while (text.size() < kTailReadPiece + kTailReadPiece / 8) text += sample_raid_log();
  const auto file = root_ / "WoWCombatLog.txt";
  write(file, text);
  std::ostringstream out, err;
  ASSERT_EQ(run_parse_log(file.string(), out, err), 0) << err.str();

  const ParserData data = load_parser_data();
  CombatLogParser parser(data, system_local_offset());
  const auto records = parse_log_text(parser, text);
  const auto expected = build_pull_payloads("WoWCombatLog.txt", parser.meta(), records, {}, 0, data.version);
  ASSERT_GT(expected.size(), 2u);
  std::vector<Json> printed;
  const std::string all = out.str();
  for (std::size_t from = 0, end; (end = all.find("\n}\n", from)) != std::string::npos; from = end + 3)
    printed.push_back(Json::parse(all.substr(from, end + 2 - from)));
  ASSERT_EQ(printed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(printed[i]["subject"], expected[i].subject) << i;
    EXPECT_EQ(printed[i]["payload"], expected[i].payload) << i;
  }
  EXPECT_EQ(err.str(), fmt::format("lines {} (unparsed 0, unknown events {})\n", parser.lines(), parser.unknown_events()));
}

TEST_F(ParseLogTest, UnreadableFileExitsWithTwo) {
  std::ostringstream out, err;
  const std::string missing = (root_ / "missing.txt").string();
  EXPECT_EQ(run_parse_log(missing, out, err), 2);
#ifdef _WIN32
  EXPECT_EQ(err.str(), missing + ": File not found\n");  // the system's own words
#else
  EXPECT_EQ(err.str(), missing + ": No such file or directory\n");
#endif
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace lk
