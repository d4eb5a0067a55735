// The log tailer: follows the game's combat logs in one client's Logs folder while they grow,
// feeds new bytes to one parser per file and hands back the records the parsers closed. How
// far each file was read is kept in State.logs, so a restart resumes where it stopped.
//
// Per file: new -> being read -> finished (read to the end and idle) -> uploaded (set by the
// upload batch). A finished file that grows is read again from its old end; a replaced or
// shortened file starts over. Files older than the retention time that were never read go
// straight to finished and uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "combatlog/parser.h"
#include "core/state.h"
#include "platform/shared_files.h"

namespace lk {

// One combat log in a Logs folder: a regular file named wowcombatlog*.txt in any letter case.
struct CombatLogFile {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970, 0 for earlier times
};

// Oldest first (by modification time, then name); nothing when the folder cannot be listed.
std::vector<CombatLogFile> list_combat_logs(const std::filesystem::path& logs_dir);

inline constexpr std::uint64_t kTailReadBudget = 0x3000000;  // 48 MiB per folder and call
inline constexpr std::uint64_t kTailReadPiece = 0x400000;    // read in pieces of 4 MiB

// A file being followed, in memory only.
struct LogTail {
  CombatLogParser parser;
  std::uint64_t read_position = 0;  // bytes of the file already taken
  std::string pending;              // an incomplete last line waiting for its '\n'
};

// Every file being followed; lives as long as the engine.
struct LogTails {
  std::map<std::string, LogTail> by_path;
  LocalOffsetFn local_offset = system_local_offset();
  std::uint64_t read_budget = kTailReadBudget;  // per folder and call
};

// What one call read and what it left for later, in bytes.
struct TailBytes {
  std::uint64_t read = 0;
  std::uint64_t left = 0;
};

// One file whose parser closed records in this call.
struct TailOutput {
  std::string path;  // its key in State.logs
  std::string file_name;
  LogMeta meta;
  std::vector<ClosedRecord> records;
};

// Reads up to `want` bytes of `reader` from the tail's read position, in pieces of at most
// kTailReadPiece, and feeds them to its parser; an incomplete last line stays pending. Stops
// early at the end of the file or at a read error, which it returns; whatever was read before
// the error was fed and counted in the read position.
Result<void> feed_from(platform::SharedReader& reader, LogTail& tail, std::uint64_t want);

// The file ended at `end`: a pending last line without its '\n' is parsed, then whatever is
// open is closed.
void finish_tail(LogTail& tail, std::uint64_t end);

// One pass over `logs_dir`, within the read budget. Never fails: a file that cannot be read is
// logged and tried again next time. `now` in whole seconds since 1970. Adds what it read and
// what it left unread to `bytes` when given.
std::vector<TailOutput> tail_logs(std::map<std::string, LogFileState>& logs, const std::filesystem::path& logs_dir,
                                  LogTails& tails, const ParserData& data, std::uint32_t retention_days,
                                  bool game_running, std::int64_t now, TailBytes* bytes = nullptr);

}  // namespace lk
