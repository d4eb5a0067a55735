#include "combatlog/tailer.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/encoding.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/primitives.h"
#include "platform/shared_files.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdentityBytes = 256;
constexpr std::size_t kIdentityHexChars = 24;
constexpr std::int64_t kSecondsPerDay = 86400;
// A file counts as still written while it is the newest or touched within two minutes, for at
// most half an hour, and for at most five minutes once the game is closed.
constexpr std::int64_t kRecentSeconds = 121;
constexpr std::int64_t kIdleLimitSeconds = 1801;
constexpr std::int64_t kClosedGameSeconds = 301;

bool is_combat_log_name(const std::string& name) {
  if (name.size() < 16) return false;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower.starts_with("wowcombatlog") && lower.ends_with(".txt");
}

// The identity of a file: its first 256 bytes hashed; nothing while it is shorter or unreadable.
std::optional<std::string> identity_of(const fs::path& file) {
  auto reader = platform::SharedReader::open(file);
  if (!reader) return std::nullopt;
  std::array<char, kIdentityBytes> head{};
  auto got = reader->read_at(0, head);
  if (!got || *got < kIdentityBytes) return std::nullopt;
  auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
  return hex_lower(digest).substr(0, kIdentityHexChars);
}

// Reads up to `budget` new bytes of the file into the parser. Returns the bytes read.
std::uint64_t read_new_bytes(const CombatLogFile& f, LogTail& tail, std::uint64_t budget) {
  auto reader = platform::SharedReader::open(f.path);
  if (!reader) {
    log_warn("cannot read {}: {}", f.name, reader.error());
    return 0;
  }
  const std::uint64_t before = tail.read_position;
  if (auto fed = feed_from(*reader, tail, std::min(budget, f.size - tail.read_position)); !fed)
    log_warn("cannot read {}: {}", f.name, fed.error());
  return tail.read_position - before;
}

bool still_written(const CombatLogFile& f, bool newest, bool game_running, std::int64_t now) {
  const std::int64_t age = now - f.mtime;
  const bool by_time =
      (newest || age < kRecentSeconds) && age < kIdleLimitSeconds && !(age >= kClosedGameSeconds && !game_running);
  return by_time || platform::held_without_sharing(f.path);
}

}  // namespace

Result<void> feed_from(platform::SharedReader& reader, LogTail& tail, std::uint64_t want) {
  Result<void> outcome;
  while (want > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min(want, kTailReadPiece));
    const std::size_t kept = tail.pending.size();
    Result<std::size_t> got = 0;
    // The new bytes land behind the kept partial line, without clearing the room first.
    tail.pending.resize_and_overwrite(kept + piece, [&](char* buffer, std::size_t) {
      got = reader.read_at(tail.read_position, {buffer + kept, piece});
      return kept + (got ? *got : 0);
    });
    if (!got) {
      outcome = fail(got.error());
      break;
    }
    tail.read_position += *got;
    want -= *got;
    const std::size_t used = tail.parser.feed(tail.pending, tail.read_position - tail.pending.size());
    tail.pending.erase(0, used);
    if (*got < piece) break;  // the file ended sooner than it said
  }
  // Keep only the partial line between calls, not the last piece's buffer.
  if (tail.pending.capacity() > 2 * tail.pending.size() + 4096) tail.pending.shrink_to_fit();
  return outcome;
}

void finish_tail(LogTail& tail, std::uint64_t end) {
  if (!tail.pending.empty()) tail.parser.parse_line(tail.pending, end);
  tail.pending.clear();
  tail.parser.finish(end);
}

std::vector<CombatLogFile> list_combat_logs(const fs::path& logs_dir) {
  std::vector<CombatLogFile> out;
  std::error_code ec;
  fs::directory_iterator it(logs_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (!is_combat_log_name(name)) continue;
    const auto size = entry.file_size(e);
    if (e) continue;
    const auto mtime = entry.last_write_time(e);
    if (e) continue;
    out.push_back({entry.path(), name, size, platform::unix_seconds(mtime)});
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name; });
  return out;
}

std::vector<TailOutput> tail_logs(std::map<std::string, LogFileState>& logs, const fs::path& logs_dir,
                                  LogTails& tails, const ParserData& data, std::uint32_t retention_days,
                                  bool game_running, std::int64_t now, TailBytes* bytes) {
  std::vector<TailOutput> out;
  const auto files = list_combat_logs(logs_dir);
  if (files.empty()) return out;
  const std::int64_t newest_mtime = files.back().mtime;
  const std::int64_t retention_s = std::max<std::int64_t>(retention_days, 1) * kSecondsPerDay;
  std::uint64_t budget = tails.read_budget;

  for (const CombatLogFile& f : files) {
    const std::string key = platform::path_to_utf8(f.path);
    auto [entry, created] = logs.try_emplace(key);
    LogFileState& rec = entry->second;
    if (created) rec.mtime = f.mtime;

    if (rec.identity.empty() && rec.checkpoint.offset == 0 && !rec.finished && f.mtime < now - retention_s) {
      rec.finished = rec.uploaded = true;
      rec.size = f.size;
      rec.mtime = f.mtime;
      continue;
    }

    if (auto id = identity_of(f.path)) {
      if (!rec.identity.empty() && rec.identity != *id) {
        log_info("{} was replaced; starting it again", f.name);
        rec = LogFileState{};
        tails.by_path.erase(key);
      }
      rec.identity = *id;
    }

    if (rec.finished && f.size == rec.size) continue;
    if (rec.finished && f.size > rec.size) {
      rec.finished = rec.uploaded = false;
    } else if (rec.finished || f.size < rec.checkpoint.offset) {
      log_info("{} got shorter; starting it again", f.name);
      std::string identity = std::move(rec.identity);
      rec = LogFileState{};
      rec.identity = std::move(identity);
      tails.by_path.erase(key);
    }

    // A file shorter than what was taken from it, yet not shorter than the checkpoint, lost
    // bytes the open pull or trash segment already counted: it is read again from the
    // checkpoint with a parser made afresh from it, as after a restart.
    auto tail_it = tails.by_path.find(key);
    if (tail_it != tails.by_path.end() && f.size < tail_it->second.read_position) {
      tails.by_path.erase(tail_it);
      tail_it = tails.by_path.end();
    }
    if (tail_it == tails.by_path.end())
      tail_it = tails.by_path
                    .emplace(key, LogTail{CombatLogParser(data, tails.local_offset, rec.checkpoint),
                                          rec.checkpoint.offset, {}})
                    .first;
    LogTail& tail = tail_it->second;
    if (f.mtime > 0) tail.parser.set_file_time(f.mtime);
    if (f.size > tail.read_position && budget > 0) {
      const std::uint64_t read = read_new_bytes(f, tail, budget);
      budget -= read;
      if (bytes) bytes->read += read;
    }
    if (bytes && f.size > tail.read_position) bytes->left += f.size - tail.read_position;

    bool finished = false;
    if (tail.read_position >= f.size && !still_written(f, f.mtime == newest_mtime, game_running, now)) {
      finish_tail(tail, f.size);
      finished = true;
    }

    rec.checkpoint = tail.parser.checkpoint();
    rec.size = f.size;
    rec.mtime = f.mtime;
    if (tail.parser.has_closed()) out.push_back({key, f.name, tail.parser.meta(), tail.parser.take_closed()});
    if (finished) {
      rec.finished = true;
      rec.checkpoint.offset = f.size;
      tails.by_path.erase(tail_it);
    }
  }
  return out;
}

}  // namespace lk
