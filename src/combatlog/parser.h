// The combat log line parser. It turns the game's combat log text, fed in chunks of any size,
// into closed records: one PullSummary per boss pull and one TrashSummary per stretch of
// fighting inside an instance between pulls. It does no file access and never fails: a line
// it cannot use is counted and skipped.
//
// Line grammar:
//   line      := time-stamp "  " event ["," fields] "\n"
//   time-stamp:= month "/" day ["/" year] " " hour ":" minute ":" second ["." fraction] [offset]
//   event     := the event name; see fields.h for the field grammar
// Invalid UTF-8 is replaced by U+FFFD before anything else.
//
// Lines longer than kMaxLineBytes are counted as unparsed, however they arrive in chunks.
//
// Guardians: summoned units (totems, imps, images) come and go by the thousand over an
// evening. Their owners are kept while they live; one that died or was destroyed is dropped at
// once, and one not heard of for 15 minutes of log time is dropped at the next moment when
// nothing is in progress, so memory and the checkpoint follow the units alive now. Pets
// ("Pet-" GUIDs) are the players' own, few and lasting, and are kept.
//
// Checkpoints: `offset()` only moves past lines at which no pull and no trash segment was in
// progress (and past every ENCOUNTER_END), so a parser resumed from `checkpoint()` reads an
// unfinished pull again from its first line and gives the same records as one uninterrupted
// reading. The remembered facts in the checkpoint are those in force at that offset.
//
// Years: older clients write dates without one. Such a line takes the year hint; the first
// one a parser reads (after it was made or resumed) sets the hint from the file's time when it
// is known: the latest year that does not put the line after the file was last written (with
// a day's slack, for time zones and for lines written after the file's time was taken). A line
// dated more than a day before the year-less line before it has passed New Year: the hint
// moves on a year. A line dated almost a year after the one before it is a late line of the
// old year and is read in it.
//
// Advanced block: with advanced logging the game writes a block of facts about one unit (info
// GUID, owner GUID, health, ... position x and y, map id, facing, level) between an event's
// prefix and its suffix. Its length differs by client (16 to 19 fields). A cast-success line
// has nothing after its block, so its field count gives the length, which is kept with the
// log's facts (LogMeta::advanced_fields). Until one was read, each line's block ends where its
// own closing fields (x and y with a decimal point, map id, facing with a decimal point,
// level) are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "combatlog/fields.h"
#include "combatlog/parser_data.h"
#include "combatlog/pulls.h"
#include "combatlog/tallies.h"
#include "combatlog/timestamp.h"
#include "core/state.h"

namespace lk {

// A pet's or guardian's owner, with when the unit was last heard of (local milliseconds).
struct PetOwner {
  std::string owner;
  std::int64_t seen_ms;
  bool operator==(const PetOwner&) const = default;
};

class CombatLogParser {
 public:
  CombatLogParser(ParserData data, LocalOffsetFn local_offset);
  // Resumes where a stored checkpoint left off.
  CombatLogParser(ParserData data, LocalOffsetFn local_offset, const Checkpoint& from);

  // Parses every complete line of `bytes`, which begin at file position `position`. Returns
  // the bytes consumed (up to and including the last '\n'); the caller offers the rest again,
  // followed by the next chunk.
  std::size_t feed(std::string_view bytes, std::uint64_t position);
  // One line, with `end_offset` the file position just after it.
  void parse_line(std::string_view line, std::uint64_t end_offset);
  // The file ended at `end`: closes what is open.
  void finish(std::uint64_t end);
  // The records closed since the last call, in the order they closed.
  std::vector<ClosedRecord> take_closed();
  bool has_closed() const { return !closed_.empty(); }

  Checkpoint checkpoint() const;

  // When the file was last written, in whole seconds since 1970 UTC: dates without a year take
  // it from this time (see above). Unknown unless given; may be given again as the file grows.
  void set_file_time(std::optional<std::int64_t> unix_seconds) { file_time_s_ = unix_seconds; }

  const LogMeta& meta() const { return facts_.meta; }
  const std::optional<Zone>& zone() const { return facts_.zone; }
  std::optional<std::int32_t> tz_offset_min() const { return facts_.tz_offset_min; }
  std::optional<std::int32_t> year_hint() const { return facts_.year_hint; }
  const TextMap<std::string>& guid_name() const { return facts_.guid_name; }
  const TextMap<PetOwner>& pet_owner() const { return facts_.pet_owner; }
  const AuraMap& auras() const { return facts_.auras; }
  const OpenPull* open_pull() const { return pull_ ? &*pull_ : nullptr; }
  const TrashSegment* trash() const { return trash_ ? &*trash_ : nullptr; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t unparsed() const { return unparsed_; }
  std::uint64_t unknown_events() const { return unknown_events_; }
  std::int64_t local_ms() const { return local_ms_; }
  std::int64_t utc_ms() const { return utc_ms_; }

  static constexpr std::int32_t kDefaultYear = 2026;
  // Real lines stay well below this (COMBATANT_INFO of a 40-player raid is the longest); a
  // longer one, line break included, is counted as unparsed and never held in memory whole.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

 private:
  // Reads the lines that are not structural events into the figures and facts below.
  friend class UnitEvents;

  // What survives between runs, besides the offset.
  struct Facts {
    LogMeta meta;
    std::optional<Zone> zone;
    std::optional<std::int32_t> year_hint;
    std::optional<std::int32_t> tz_offset_min;
    TextMap<PetOwner> pet_owner;
    TextMap<std::string> guid_name;
    AuraMap auras;
  };

  std::string_view field(std::size_t i) const {
    return {fields_text_.data() + spans_[i].begin, spans_[i].end - spans_[i].begin};
  }
  std::string_view field_or_empty(std::size_t i) const { return i < spans_.size() ? field(i) : std::string_view{}; }

  // parse_line, for a line already known to be valid UTF-8 when `valid` says so.
  void read_line(std::string_view line, std::uint64_t end_offset, bool valid);
  // Counts a line longer than kMaxLineBytes, which ends here.
  void end_overlong_line();
  // The line that the last chunk ended in is longer than kMaxLineBytes: its rest is dropped.
  bool skipping_line_ = false;

  // The line's time stamp, with the year settled for dates without one.
  std::optional<TimeStamp> read_stamp(std::string_view text);
  std::int32_t year_from_file_time(const TimeStamp& stamp, std::int32_t read_as) const;
  bool after_file_time(const TimeStamp& stamp) const;

  // Structural events.
  void header();
  void zone_change();
  void encounter_start();
  void encounter_end();
  void combatant_info();
  CombatantInfo read_combatant_fields(std::size_t j) const;
  void close_trash_segment();
  void close_open_pull(std::optional<bool> success, std::optional<std::int64_t> fight_ms);
  // Called before a pull or trash segment opens: from now on the facts at the checkpoint are
  // kept apart from the live ones.
  void begin_busy();
  void drop_saved_facts();
  void advance_checkpoint(std::uint64_t end);
  // The live maps, for a change: the first change while busy keeps a copy for the checkpoint.
  TextMap<std::string>& guid_name_to_change();
  TextMap<PetOwner>& pet_owner_to_change();
  // Forgets the guardians not heard of for a while; called only while nothing is in progress.
  void forget_idle_guardians();
  // The live buffs, for a change to `name`'s set: its old set is kept for the checkpoint and
  // for the open pull's start. A player's set once made is emptied, never removed.
  AuraMap& auras_to_change(std::string_view name);

  ParserData data_;
  LocalOffsetFn local_offset_;
  std::optional<std::int64_t> file_time_s_;
  // The local time of the last line without a year, since this parser was made.
  std::optional<std::int64_t> last_yearless_ms_;
  Facts facts_;
  // The facts as they were at the checkpoint offset, while a pull or trash segment is in
  // progress. A map left empty here has not changed since then; the live one serves.
  struct SavedFacts {
    LogMeta meta;
    std::optional<Zone> zone;
    std::optional<std::int32_t> year_hint;
    std::optional<std::int32_t> tz_offset_min;
    std::optional<TextMap<PetOwner>> pet_owner;
    std::optional<TextMap<std::string>> guid_name;
    AurasThen auras;
  };
  std::optional<SavedFacts> at_checkpoint_;
  std::optional<OpenPull> pull_;
  std::optional<TrashSegment> trash_;
  std::vector<ClosedRecord> closed_;
  std::uint64_t offset_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t unparsed_ = 0;
  std::uint64_t unknown_events_ = 0;
  std::int64_t local_ms_ = 0;
  std::int64_t utc_ms_ = 0;

  // Combatant fields already read, by player GUID; a cache only, emptied when it holds 256.
  struct CombatantMemo {
    std::string tail;
    CombatantInfo info;
  };
  TextMap<CombatantMemo> combatant_memo_;
  // The line time of the last look for guardians to forget.
  std::optional<std::int64_t> guardians_looked_at_ms_;
  // Player GUIDs known to be in facts_.guid_name, which never forgets one.
  KnownKeys named_guids_;
  // Storage of closed pulls and passed checkpoints, for the next ones.
  SpareNodes<PlayerTally> spare_tallies_;
  AurasThen spare_pull_auras_;
  AurasThen spare_checkpoint_auras_;

  // Reused for every line.
  TimeStampReader stamps_;
  std::string_view event_;
  std::string_view fields_text_;
  FieldSpans spans_;
  std::string utf8_scratch_;
};

// A whole file at once: feed from 0, a last line without '\n', finish at the length.
std::vector<ClosedRecord> parse_log_text(CombatLogParser& parser, std::string_view text);

}  // namespace lk
