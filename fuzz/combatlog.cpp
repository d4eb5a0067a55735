// Feeds arbitrary bytes to the combat log parser in chunks of pseudo-random sizes. Besides not
// crashing, the chunked reading must close exactly the records of a whole-text reading, a
// parser resumed from a checkpoint stored as state.json would store it must read on, and every
// upload built from the records must be writable JSON, and written straight from the records
// (as --parse-log writes it) the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "combatlog/parser.h"
#include "combatlog/pulls.h"
#include "core/state.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

// Some hours of the log fall in another time zone, so offsets change while reading.
lk::LocalOffsetFn shifting_offset() {
  return [](std::int64_t local_ms) { return static_cast<std::int32_t>((local_ms / 3'600'000) % 3 * 60 - 60); };
}

// The file was last written in January 2027, so dates without a year find theirs around it.
lk::CombatLogParser parser(const lk::Checkpoint& from = {}) {
  lk::CombatLogParser p(lk::builtin_parser_data(), shifting_offset(), from);
  p.set_file_time(1'799'000'000);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Chunk sizes follow from the input itself, so a failing input replays exactly.
  std::uint64_t seed = 1469598103934665603ull;
  for (unsigned char c : text.substr(0, 64)) seed = (seed ^ c) * 1099511628211ull;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };

  lk::CombatLogParser whole = parser();
  const auto expected = lk::parse_log_text(whole, text);

  lk::CombatLogParser chunked = parser();
  std::vector<lk::ClosedRecord> got;
  std::string pending;
  std::uint64_t position = 0;
  std::optional<lk::Checkpoint> halfway;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + next() % (next() % 2 ? 16 : 4096));
    pending.append(text.substr(at, n));
    at += n;
    const std::size_t used = chunked.feed(pending, position);
    position += used;
    pending.erase(0, used);
    for (auto& r : chunked.take_closed()) got.push_back(std::move(r));
    if (!halfway && at >= text.size() / 2) halfway = chunked.checkpoint();
  }
  if (!pending.empty()) chunked.parse_line(pending, text.size());
  chunked.finish(text.size());
  for (auto& r : chunked.take_closed()) got.push_back(std::move(r));
  check(got == expected, "chunk sizes changed the records");
  check(chunked.lines() == whole.lines() && chunked.unparsed() == whole.unparsed() &&
            chunked.unknown_events() == whole.unknown_events(),
        "chunk sizes changed the counts");

  if (halfway) {
    lk::LogFileState stored;
    stored.checkpoint = *halfway;
    auto reloaded = lk::log_file_state_from_json(lk::Json::parse(lk::dump_compact(lk::log_file_state_to_json(stored))));
    check(reloaded && reloaded->checkpoint.offset <= text.size(), "the checkpoint did not survive state.json");
    const std::uint64_t from = reloaded->checkpoint.offset;
    lk::CombatLogParser resumed = parser(reloaded->checkpoint);
    const std::size_t used = resumed.feed(text.substr(from), from);
    if (from + used < text.size()) resumed.parse_line(text.substr(from + used), text.size());
    resumed.finish(text.size());
    check(resumed.lines() <= whole.lines(), "the resumed reading saw more lines");
  }

  // The payload text --parse-log writes straight from the records is the built payload's dump.
  const lk::PullPayloadText payload_text("WoWCombatLog.txt", 0, "fuzz");
  std::vector<lk::PullSummary> pulls;
  std::string trash;
  for (const auto& r : expected) {
    if (const auto* p = std::get_if<lk::PullSummary>(&r)) {
      pulls.push_back(*p);
    } else {
      std::string key;
      if (!trash.empty()) trash += ',';
      trash += payload_text.trash_entry(std::get<lk::TrashSummary>(r), key);
    }
  }
  std::size_t from = 0;
  for (const auto& upload : lk::build_pull_payloads("WoWCombatLog.txt", whole.meta(), expected, {}, 0, "fuzz")) {
    const std::string compact = lk::dump_compact(upload.payload);
    check(!compact.empty() && upload.idempotency_key.size() == 32, "bad upload");
    const std::size_t to = std::min(pulls.size(), from + lk::kPullsPerPayload);
    std::string first_key;
    const std::vector<lk::PullSummary> group(pulls.begin() + static_cast<std::ptrdiff_t>(from),
                                             pulls.begin() + static_cast<std::ptrdiff_t>(to));
    const std::string written = payload_text.head(group, whole.meta(), first_key) + (from == 0 ? trash : "") +
                                std::string(lk::PullPayloadText::kTail);
    check(written == compact, "the written payload differs from the dump");
    from = to;
  }
  return 0;
}
