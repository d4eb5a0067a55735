#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "combatlog/parse_log_command.h"

#include <fmt/format.h>
#include "combatlog/parser.h"
#include "combatlog/sample_log.h"
#include "combatlog/tailer.h"
#include "core/envelope.h"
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
  // Byte for byte what the uploads' own dumps print, but for the time they were made.
  auto without_times = [](const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"created_at\"") == std::string::npos) kept += line + "\n";
    return kept;
  };
  std::string dumps;
  for (const auto& item : expected) dumps += dump_pretty(make_envelope(item, EnvelopeClient{nullptr, std::nullopt}, 0)) + "\n";
  EXPECT_EQ(without_times(out.str()), without_times(dumps));
  EXPECT_EQ(err.str(), fmt::format("lines {} (unparsed 0, unknown events {})\n", parser.lines(), parser.unknown_events()));
}

// Resident memory in bytes from /proc/self/status ("VmRSS" now, "VmHWM" the peak since the
// last reset_peak_memory); none where there is no such file.
std::optional<std::uint64_t> memory_figure(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stoull(line.substr(name.size() + 1)) * 1024;
  return std::nullopt;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A log of 300 MB of zero bytes without a line break: one unparsed line, and memory stays flat
// both for --parse-log and for the tailer.
TEST_F(ParseLogTest, ALogWithoutLineBreaksIsReadWithFlatMemory) {
  if (!memory_figure("VmHWM")) GTEST_SKIP() << "no /proc/self/status here";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer holds freed memory back, so resident memory says nothing here";
#endif
  const auto file = root_ / "Logs" / "WoWCombatLog.txt";
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 300; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  constexpr std::uint64_t kAllowed = 64ull << 20;

  reset_peak_memory();
  const std::uint64_t before = *memory_figure("VmRSS");
  std::ostringstream out, err;
  ASSERT_EQ(run_parse_log(file.string(), out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "lines 1 (unparsed 1, unknown events 0)\n");
  EXPECT_LT(*memory_figure("VmHWM"), before + kAllowed) << "--parse-log";

  std::map<std::string, LogFileState> logs;
  LogTails tails;
  tails.read_budget = 400ull << 20;
  const std::int64_t an_hour_later =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  reset_peak_memory();
  const std::uint64_t tail_before = *memory_figure("VmRSS");
  tail_logs(logs, file.parent_path(), tails, builtin_parser_data(), 14, false, an_hour_later);
  EXPECT_TRUE(logs.begin()->second.finished);
  EXPECT_LT(*memory_figure("VmHWM"), tail_before + kAllowed) << "the tailer";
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
