#include "combatlog/parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "combatlog/unit_events.h"

namespace lk {
namespace {

constexpr std::int64_t kMaxFightMs = 14'399'999;
// Lines are checked for valid UTF-8 this many bytes at a time, while they are in the cache.
constexpr std::size_t kUtf8Window = 64 * 1024;
constexpr std::size_t kMaxTalentChars = 400;
constexpr std::size_t kMinGearItems = 12;
constexpr std::size_t kMaxGearItems = 20;
constexpr std::size_t kMaxCombatantMemos = 256;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kForgetGuardiansAfterMs = 15 * 60'000;
constexpr std::int64_t kLookForIdleGuardiansMs = 60'000;
// The time of a guardian restored from a checkpoint, until the first look for idle ones.
constexpr std::int64_t kNotSeenYet = std::numeric_limits<std::int64_t>::min();
// A year-less line read this much after the one before it belongs to the year before.
constexpr std::int64_t kLateLineMs = 364 * kDayMs;
// File times are kept within this many seconds of 1970, so that they hold as milliseconds.
constexpr std::int64_t kMaxFileTimeS = 1'000'000'000'000;

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The text inside a bracketed value: "[a,b]" gives "a,b"; an unclosed one runs to the end.
std::string_view inside(std::string_view v, char close) {
  v.remove_prefix(1);
  if (!v.empty() && v.back() == close) v.remove_suffix(1);
  return v;
}

// Calls `take(piece)` for each piece of `text` split at commas outside nested brackets, each
// trimmed; `take` returns false to stop early.
template <class Take>
void for_each_top_level(std::string_view text, bool drop_empty, Take take) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && (depth == 0 || i == text.size())) {
      const auto piece = trim(text.substr(start, i - start));
      if ((!drop_empty || !piece.empty()) && !take(piece)) return;
      start = i + 1;
    }
  }
}

// Keeps the first out.size() pieces; returns how many there were in all.
std::size_t split_top_level(std::string_view text, std::span<std::string_view> out, bool drop_empty) {
  std::size_t count = 0;
  for_each_top_level(text, drop_empty, [&](std::string_view piece) {
    if (count < out.size()) out[count] = piece;
    ++count;
    return true;
  });
  return count;
}

// The parts of one gear element "(item,ilvl,(enchants),(bonus),(gems))": the first five and
// the count.
struct GearParts {
  std::array<std::string_view, 5> part;
  std::size_t count = 0;
};
GearParts gear_parts(std::string_view element) {
  GearParts p;
  p.count = split_top_level(inside(element, ')'), p.part, false);
  return p;
}

using GearList = std::array<GearParts, kMaxGearItems>;

// The parts of every element when the bracketed field is a gear list: 12 to 20 elements, each
// "(...)" with at least three parts of which the third is "(...)".
std::optional<std::size_t> gear_list(std::string_view field, GearList& list) {
  std::size_t n = 0;
  bool ok = true;
  for_each_top_level(inside(field, ']'), true, [&](std::string_view e) {
    if (n == list.size() || !e.starts_with('(')) return ok = false;
    list[n] = gear_parts(e);
    if (list[n].count < 3 || !list[n].part[2].starts_with('(')) return ok = false;
    ++n;
    return true;
  });
  if (!ok || n < kMinGearItems) return std::nullopt;
  return n;
}

std::vector<GearItem> read_gear(std::span<const GearParts> list) {
  std::vector<GearItem> gear;
  gear.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const GearParts& parts = list[i];
    auto item = u32_field(parts.part[0]);
    if (!item || *item == 0) continue;
    GearItem& g = gear.emplace_back();
    g.slot = static_cast<std::uint8_t>(i + 1);
    g.item_id = *item;
    g.ilvl = u32_field(parts.part[1]);
    std::array<std::string_view, 1> enchant;
    split_top_level(inside(parts.part[2], ')'), enchant, false);
    if (auto e = u32_field(enchant[0]); e && *e != 0) g.enchant = *e;
    // Gems: the numbers of the fifth part, which some clients write without brackets.
    if (parts.count >= 5) {
      const std::string_view gems = parts.part[4].starts_with('(') ? inside(parts.part[4], ')') : parts.part[4];
      for_each_top_level(gems, true, [&](std::string_view gem) {
        if (auto id = u32_field(gem)) g.gems.push_back(*id);
        return true;
      });
    }
  }
  return gear;
}

// Where the time stamp ends: the first two spaces in a row. Time stamps are short, so the
// first 32 bytes are looked at together.
std::size_t find_gap(std::string_view line) {
#if defined(__SSE2__)
  if (line.size() >= 32) {
    const __m128i space = _mm_set1_epi8(' ');
    const auto lo = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data())), space)));
    const auto hi = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + 16)), space)));
    const std::uint32_t spaces = lo | hi << 16;
    if (const std::uint32_t pairs = spaces & (spaces >> 1)) return static_cast<std::size_t>(std::countr_zero(pairs));
  }
#endif
  return line.find("  ");
}

// The events with a handler of their own; every other one is a unit event.
enum class Structural { None, Header, ZoneChange, EncounterStart, EncounterEnd, CombatantInfo };
Structural structural(std::string_view event) {
  switch (event.size()) {
    case 18: return same_text(event, "COMBAT_LOG_VERSION") ? Structural::Header : Structural::None;
    case 11: return same_text(event, "ZONE_CHANGE") ? Structural::ZoneChange : Structural::None;
    case 15: return same_text(event, "ENCOUNTER_START") ? Structural::EncounterStart : Structural::None;
    case 13: return same_text(event, "ENCOUNTER_END") ? Structural::EncounterEnd : Structural::None;
    case 14: return same_text(event, "COMBATANT_INFO") ? Structural::CombatantInfo : Structural::None;
    default: return Structural::None;
  }
}

// The first `max` characters (code points) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return text.substr(0, i);
  }
  return text;
}

}  // namespace

CombatLogParser::CombatLogParser(ParserData data, LocalOffsetFn local_offset)
    : data_(std::move(data)), local_offset_(std::move(local_offset)) {}

CombatLogParser::CombatLogParser(ParserData data, LocalOffsetFn local_offset, const Checkpoint& from)
    : CombatLogParser(std::move(data), std::move(local_offset)) {
  offset_ = from.offset;
  facts_.year_hint = from.year_hint;
  facts_.meta = from.meta;
  facts_.zone = from.zone;
  facts_.tz_offset_min = from.tz_offset_min;
  // Not heard of since the resumed reading began: the first look for idle guardians starts their clock.
  for (const auto& [pet, owner] : from.pet_owner) facts_.pet_owner.emplace(pet, PetOwner{owner, kNotSeenYet});
  facts_.guid_name.insert(from.guid_name.begin(), from.guid_name.end());
  for (const auto& [name, ids] : from.auras) facts_.auras.emplace(name, AuraSet(ids.begin(), ids.end()));
}

std::size_t CombatLogParser::feed(std::string_view bytes, std::uint64_t position) {
  std::size_t start = 0;
  // The bytes before `valid_end` are valid UTF-8, checked a window of many lines at a time
  // (and again from the line after one that is not). A sequence cannot hold a line break, so
  // every line that ends before `valid_end` is valid by itself; any other is checked alone.
  std::size_t valid_end = 0;
  while (start < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (nl == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
    if (skipping_line_) {
      end_overlong_line();
    } else {
      if (end > valid_end && start >= valid_end)
        valid_end = start + valid_utf8_prefix(bytes.substr(start, kUtf8Window));
      read_line({bytes.data() + start, end - start}, position + end, end <= valid_end);
    }
    start = end;
  }
  // The start of a line that is already too long is not kept for the next chunk: the rest of
  // it is passed over up to its line break.
  if (skipping_line_ || bytes.size() - start > kMaxLineBytes) {
    skipping_line_ = true;
    return bytes.size();
  }
  return start;
}

void CombatLogParser::end_overlong_line() {
  skipping_line_ = false;
  ++lines_;
  ++unparsed_;
}

void CombatLogParser::parse_line(std::string_view line, std::uint64_t end_offset) {
  read_line(line, end_offset, false);
}

void CombatLogParser::read_line(std::string_view line, std::uint64_t end_offset, bool valid) {
  if (line.size() > kMaxLineBytes) {
    end_overlong_line();
    return;
  }
  ++lines_;
  if (!valid) line = valid_utf8(line, utf8_scratch_);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!pull_ && !trash_) advance_checkpoint(end_offset);
    return;
  }

  const std::size_t gap = find_gap(line);
  if (gap == std::string_view::npos) {
    ++unparsed_;
    return;
  }
  const auto stamp = read_stamp({line.data(), gap});
  if (!stamp) {
    ++unparsed_;
    return;
  }
  if (stamp->explicit_offset_min) facts_.tz_offset_min = stamp->explicit_offset_min;
  const std::int32_t offset_min = facts_.tz_offset_min ? *facts_.tz_offset_min : local_offset_(stamp->local_ms);
  local_ms_ = stamp->local_ms;
  utc_ms_ = local_ms_ - static_cast<std::int64_t>(offset_min) * 60000;

  // Views are cut in place here and below: every position is known to be inside the line.
  const std::string_view rest(line.data() + gap + 2, line.size() - gap - 2);
  const std::size_t comma = rest.find(',');
  event_ = {rest.data(), std::min(comma, rest.size())};
  const Structural kind = structural(event_);
  if (comma == std::string_view::npos) {
    fields_text_ = {};
    spans_.clear();
  } else {
    fields_text_ = {rest.data() + comma + 1, rest.size() - comma - 1};
    // Combatant info reads its long bracketed tail only when it differs from the last one.
    split_fields(fields_text_, spans_, kind == Structural::CombatantInfo ? SplitUntil::FirstBracketed : SplitUntil::End);
  }

  bool encounter_ended = false;
  switch (kind) {
    case Structural::Header: header(); break;
    case Structural::ZoneChange: zone_change(); break;
    case Structural::EncounterStart: encounter_start(); break;
    case Structural::EncounterEnd: encounter_end(), encounter_ended = true; break;
    case Structural::CombatantInfo: combatant_info(); break;
    case Structural::None: UnitEvents(*this).read(event_); break;
  }

  if (encounter_ended || (!pull_ && !trash_)) advance_checkpoint(end_offset);
}

std::optional<TimeStamp> CombatLogParser::read_stamp(std::string_view text) {
  const std::int32_t hinted = facts_.year_hint.value_or(kDefaultYear);
  auto stamp = stamps_.read(text, hinted);
  if (!stamp) return stamp;
  if (stamp->year_given) return after_file_time(*stamp) ? std::nullopt : stamp;
  std::int32_t year = hinted;
  bool settled = false;
  if (!last_yearless_ms_) {
    if (file_time_s_) {
      const std::int32_t by_file = year_from_file_time(*stamp, hinted);
      year = facts_.year_hint ? std::max(year, by_file) : by_file;
      settled = true;
    }
  } else if (stamp->local_ms < *last_yearless_ms_ - kDayMs) {
    if (year < std::numeric_limits<std::int32_t>::max()) ++year;
    settled = true;
  } else if (stamp->local_ms > *last_yearless_ms_ + kLateLineMs && year > std::numeric_limits<std::int32_t>::min()) {
    return stamps_.read(text, year - 1);
  }
  if (settled) {
    facts_.year_hint = year;
    if (year != hinted) stamp = stamps_.read(text, year);
  }
  if (stamp) last_yearless_ms_ = stamp->local_ms;
  return stamp;
}

// A line whose own year puts it more than a day after the file was last written was not
// written then: taken as it stands, it would put a pull centuries ahead and keep it there.
// Dates without a year take theirs from the file's time or the checkpoint, so they cannot.
bool CombatLogParser::after_file_time(const TimeStamp& stamp) const {
  return file_time_s_ &&
         stamp.local_ms > std::clamp<std::int64_t>(*file_time_s_, -kMaxFileTimeS, kMaxFileTimeS) * 1000 + kDayMs;
}

// The latest year that does not put the line after the file's time, with a day's slack: the
// file's time is UTC and the line's local (up to 14 hours ahead), and a line may be written
// just after the file's time was taken.
std::int32_t CombatLogParser::year_from_file_time(const TimeStamp& stamp, std::int32_t read_as) const {
  const std::int64_t ms_of_day = stamp.local_ms - days_from_civil(read_as, stamp.month, stamp.day) * kDayMs;
  const std::int64_t limit = std::clamp<std::int64_t>(*file_time_s_, -kMaxFileTimeS, kMaxFileTimeS) * 1000 + kDayMs;
  return latest_year_not_after(stamp.month, stamp.day, ms_of_day, limit);
}

void CombatLogParser::advance_checkpoint(std::uint64_t end) {
  offset_ = end;
  drop_saved_facts();
  if (!pull_ && !trash_) forget_idle_guardians();
  // Still busy only after an ENCOUNTER_END that found no pull during trash: the facts of
  // this moment are the ones a resumed reading needs from now on.
  if (pull_ || trash_) begin_busy();
}

void CombatLogParser::forget_idle_guardians() {
  // Looked at once a minute of log time (or when the time went back, as in a new log).
  if (guardians_looked_at_ms_ && local_ms_ >= *guardians_looked_at_ms_ &&
      local_ms_ - *guardians_looked_at_ms_ < kLookForIdleGuardiansMs)
    return;
  guardians_looked_at_ms_ = local_ms_;
  for (auto it = facts_.pet_owner.begin(); it != facts_.pet_owner.end();) {
    PetOwner& o = it->second;
    if (o.seen_ms == kNotSeenYet) o.seen_ms = local_ms_;
    if (!it->first.starts_with("Pet-") && local_ms_ - o.seen_ms > kForgetGuardiansAfterMs) it = facts_.pet_owner.erase(it);
    else ++it;
  }
}

void CombatLogParser::begin_busy() {
  if (!at_checkpoint_)
    at_checkpoint_ = SavedFacts{facts_.meta, facts_.zone, facts_.year_hint, facts_.tz_offset_min, {}, {},
                                std::move(spare_checkpoint_auras_)};
}

void CombatLogParser::drop_saved_facts() {
  if (!at_checkpoint_) return;
  spare_checkpoint_auras_ = std::move(at_checkpoint_->auras);
  spare_checkpoint_auras_.clear();
  at_checkpoint_.reset();
}

TextMap<std::string>& CombatLogParser::guid_name_to_change() {
  if (at_checkpoint_ && !at_checkpoint_->guid_name) at_checkpoint_->guid_name = facts_.guid_name;
  return facts_.guid_name;
}

TextMap<PetOwner>& CombatLogParser::pet_owner_to_change() {
  if (at_checkpoint_ && !at_checkpoint_->pet_owner) at_checkpoint_->pet_owner = facts_.pet_owner;
  return facts_.pet_owner;
}

AuraMap& CombatLogParser::auras_to_change(std::string_view name) {
  if (at_checkpoint_) at_checkpoint_->auras.before_change(name, facts_.auras);
  if (pull_) pull_->auras_at_start.before_change(name, facts_.auras);
  return facts_.auras;
}

void CombatLogParser::finish(std::uint64_t end) {
  if (skipping_line_) end_overlong_line();
  if (pull_) close_open_pull(std::nullopt, std::nullopt);
  close_trash_segment();
  offset_ = end;
  drop_saved_facts();
}

std::vector<ClosedRecord> CombatLogParser::take_closed() { return std::exchange(closed_, {}); }

Checkpoint CombatLogParser::checkpoint() const {
  const SavedFacts* saved = at_checkpoint_ ? &*at_checkpoint_ : nullptr;
  const auto& pet_owner = saved && saved->pet_owner ? *saved->pet_owner : facts_.pet_owner;
  const auto& guid_name = saved && saved->guid_name ? *saved->guid_name : facts_.guid_name;
  Checkpoint c;
  c.offset = offset_;
  c.meta = saved ? saved->meta : facts_.meta;
  c.zone = saved ? saved->zone : facts_.zone;
  c.year_hint = saved ? saved->year_hint : facts_.year_hint;
  c.tz_offset_min = saved ? saved->tz_offset_min : facts_.tz_offset_min;
  for (const auto& [pet, o] : pet_owner) c.pet_owner.emplace(pet, o.owner);
  c.guid_name.insert(guid_name.begin(), guid_name.end());
  const auto add_auras = [&](const std::string& name, const AuraSet& ids) {
    if (ids.empty()) return;
    auto& sorted = c.auras[name];
    sorted.assign(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
  };
  if (saved) saved->auras.for_each(facts_.auras, add_auras);
  else for (const auto& [name, ids] : facts_.auras) add_auras(name, ids);
  return c;
}

void CombatLogParser::header() {
  LogMeta meta;
  meta.log_version = u32_field(field_or_empty(0));
  for (std::size_t l = 2; l < spans_.size(); l += 2) {
    const std::string_view name = field(l - 1);
    const std::string_view value = field(l);
    if (name == "BUILD_VERSION") {
      if (auto v = text_field(value)) meta.build = std::string(*v);
      else meta.build.reset();
    } else if (name == "ADVANCED_LOG_ENABLED") {
      meta.advanced = value == "1";
    } else if (name == "PROJECT_ID") {
      meta.project_id = u32_field(value);
    }
  }
  facts_.meta = std::move(meta);
}

void CombatLogParser::zone_change() {
  close_trash_segment();
  Zone z;
  z.instance_id = u32_field(field_or_empty(0));
  if (auto name = text_field(field_or_empty(1))) z.name = std::string(*name);
  z.difficulty_id = u32_field(field_or_empty(2));
  facts_.zone = std::move(z);
}

void CombatLogParser::close_trash_segment() {
  if (!trash_) return;
  if (auto t = close_trash(*trash_, facts_.zone)) closed_.emplace_back(std::move(*t));
  trash_.reset();
}

void CombatLogParser::close_open_pull(std::optional<bool> success, std::optional<std::int64_t> fight_ms) {
  closed_.emplace_back(close_pull(*pull_, facts_.guid_name, facts_.auras, local_ms_, utc_ms_, success, fight_ms));
  // The tallies' and buff record's storage serves the next pull.
  spare_tallies_.take_all(pull_->players);
  spare_pull_auras_ = std::move(pull_->auras_at_start);
  spare_pull_auras_.clear();
  pull_.reset();
}

void CombatLogParser::encounter_start() {
  begin_busy();
  close_trash_segment();
  if (pull_) close_open_pull(std::nullopt, std::nullopt);

  const auto instance = u32_field(field_or_empty(4));
  Zone zone;
  if (facts_.zone) {
    zone = *facts_.zone;
    if (!zone.instance_id) zone.instance_id = instance;
  } else {
    zone.instance_id = instance;
  }
  OpenPull& p = pull_.emplace();
  p.encounter_id = u32_field(field_or_empty(0)).value_or(0);
  p.encounter = std::string(field_or_empty(1));
  p.difficulty_id = u32_field(field_or_empty(2));
  p.group_size = u32_field(field_or_empty(3));
  p.zone = std::move(zone);
  p.start_local_ms = local_ms_;
  p.start_utc_ms = utc_ms_;
  p.auras_at_start = std::move(spare_pull_auras_);
}

void CombatLogParser::encounter_end() {
  if (!pull_) return;
  const auto id = u32_field(field_or_empty(0));
  if (id && *id != pull_->encounter_id) {
    close_open_pull(std::nullopt, std::nullopt);
    return;
  }
  std::optional<std::int64_t> fight_ms = int_field(field_or_empty(5));
  if (fight_ms && (*fight_ms < 1 || *fight_ms > kMaxFightMs)) fight_ms.reset();
  close_open_pull(field_or_empty(4) == "1", fight_ms);
}

void CombatLogParser::combatant_info() {
  if (!pull_) return;
  const std::string_view guid = field_or_empty(0);
  std::size_t j = 0;
  // The fields were split up to the first bracketed one.
  while (j < spans_.size() && !field(j).starts_with('(') && !field(j).starts_with('[')) ++j;
  if (j == spans_.size()) {
    pull_->combatants.insert_or_assign(std::string(guid), CombatantInfo{});
    return;
  }
  // Talents, gear and buffs come from the fields from j on. Players bring the same ones pull
  // after pull, so the text from there (with the separator or quote before field j) is
  // remembered with what it gave, and the same text is not read again.
  const std::size_t from = spans_[j].begin == 0 ? 0 : spans_[j].begin - 1;
  const std::string_view tail = fields_text_.substr(from);
  CombatantInfo info;
  if (auto memo = combatant_memo_.find(guid); memo != combatant_memo_.end() && memo->second.tail == tail) {
    info = memo->second.info;
  } else {
    split_fields(fields_text_, spans_);
    info = read_combatant_fields(j);
    if (combatant_memo_.size() >= kMaxCombatantMemos) combatant_memo_.clear();
    CombatantMemo& m = find_or_add(combatant_memo_, guid);
    m.tail.assign(tail);
    m.info = info;
  }
  if (j > 0)
    if (auto spec = u32_field(field(j - 1)); spec && *spec != 0) info.spec_id = *spec;
  pull_->combatants.insert_or_assign(std::string(guid), std::move(info));
}

// Field j (the first bracketed one) is the talents; after it come the gear list and the buffs.
CombatantInfo CombatLogParser::read_combatant_fields(std::size_t j) const {
  CombatantInfo info;
  info.talents = std::string(first_chars(field(j), kMaxTalentChars));
  bool have_gear = false;
  GearList list;
  for (std::size_t k = j + 1; k < spans_.size(); ++k) {
    const std::string_view f = field(k);
    if (!f.starts_with('[')) continue;
    if (!have_gear) {
      if (auto n = gear_list(f, list)) {
        info.gear = read_gear({list.data(), *n});
        have_gear = true;
      }
      continue;
    }
    bool nested = false;
    for_each_top_level(inside(f, ']'), true, [&](std::string_view e) { return !(nested = e.starts_with('(')); });
    if (nested) continue;
    for_each_top_level(inside(f, ']'), true, [&](std::string_view e) {
      if (auto id = u32_field(e)) info.auras.push_back(*id);
      return true;
    });
    break;
  }
  return info;
}

std::vector<ClosedRecord> parse_log_text(CombatLogParser& parser, std::string_view text) {
  const std::size_t used = parser.feed(text, 0);
  if (used < text.size()) parser.parse_line(text.substr(used), text.size());
  parser.finish(text.size());
  return parser.take_closed();
}

}  // namespace lk
