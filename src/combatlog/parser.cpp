#include "combatlog/parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lk {
namespace {

constexpr std::int64_t kMaxFightMs = 14'399'999;
constexpr std::size_t kMaxTalentChars = 400;
constexpr std::size_t kMinGearItems = 12;
constexpr std::size_t kMaxGearItems = 20;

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

// Splits at commas outside nested brackets; each piece trimmed.
std::vector<std::string_view> split_top_level(std::string_view text, bool drop_empty) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    auto piece = trim(text.substr(start, end - start));
    if (!drop_empty || !piece.empty()) out.push_back(piece);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') ++depth;
    else if ((c == ')' || c == ']') && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      take(i);
      start = i + 1;
    }
  }
  take(text.size());
  return out;
}

// The parts of one gear element "(item,ilvl,(enchants),(bonus),(gems))".
std::vector<std::string_view> gear_parts(std::string_view element) {
  return split_top_level(inside(element, ')'), false);
}

bool is_gear_list(const std::vector<std::string_view>& elements) {
  if (elements.size() < kMinGearItems || elements.size() > kMaxGearItems) return false;
  return std::all_of(elements.begin(), elements.end(), [](std::string_view e) {
    if (!e.starts_with('(')) return false;
    auto parts = gear_parts(e);
    return parts.size() >= 3 && parts[2].starts_with('(');
  });
}

std::vector<GearItem> read_gear(const std::vector<std::string_view>& elements) {
  std::vector<GearItem> gear;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto parts = gear_parts(elements[i]);
    auto item = u32_field(parts[0]);
    if (!item || *item == 0) continue;
    GearItem g;
    g.slot = static_cast<std::uint8_t>(i + 1);
    g.item_id = *item;
    g.ilvl = u32_field(parts[1]);
    auto enchants = split_top_level(inside(parts[2], ')'), false);
    if (auto e = u32_field(enchants.front()); e && *e != 0) g.enchant = *e;
    if (parts.size() >= 5 && parts[4].starts_with('('))
      for (auto gem : split_top_level(inside(parts[4], ')'), true))
        if (auto id = u32_field(gem)) g.gems.push_back(*id);
    gear.push_back(std::move(g));
  }
  return gear;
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
  year_hint_ = from.year_hint;
  facts_.meta = from.meta;
  facts_.zone = from.zone;
  facts_.tz_offset_min = from.tz_offset_min;
  facts_.pet_owner.insert(from.pet_owner.begin(), from.pet_owner.end());
  facts_.guid_name.insert(from.guid_name.begin(), from.guid_name.end());
  for (const auto& [name, ids] : from.auras) facts_.auras.emplace(name, AuraSet(ids.begin(), ids.end()));
}

std::size_t CombatLogParser::feed(std::string_view bytes, std::uint64_t position) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (nl == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
    parse_line(bytes.substr(start, end - start), position + end);
    start = end;
  }
  return start;
}

void CombatLogParser::parse_line(std::string_view line, std::uint64_t end_offset) {
  ++lines_;
  line = valid_utf8(line, utf8_scratch_);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!pull_ && !trash_) advance_checkpoint(end_offset);
    return;
  }

  const std::size_t gap = line.find("  ");
  if (gap == std::string_view::npos) {
    ++unparsed_;
    return;
  }
  const auto stamp = parse_time_stamp(line.substr(0, gap), year_hint_.value_or(kDefaultYear));
  if (!stamp) {
    ++unparsed_;
    return;
  }
  if (stamp->explicit_offset_min) facts_.tz_offset_min = stamp->explicit_offset_min;
  const std::int32_t offset_min = facts_.tz_offset_min ? *facts_.tz_offset_min : local_offset_(stamp->local_ms);
  local_ms_ = stamp->local_ms;
  utc_ms_ = local_ms_ - static_cast<std::int64_t>(offset_min) * 60000;

  const std::string_view rest = line.substr(gap + 2);
  const std::size_t comma = rest.find(',');
  event_ = rest.substr(0, comma);
  if (comma == std::string_view::npos) {
    fields_text_ = {};
    spans_.clear();
  } else {
    fields_text_ = rest.substr(comma + 1);
    split_fields(fields_text_, spans_);
  }

  bool encounter_ended = false;
  if (event_ == "COMBAT_LOG_VERSION") header();
  else if (event_ == "ZONE_CHANGE") zone_change();
  else if (event_ == "ENCOUNTER_START") encounter_start();
  else if (event_ == "ENCOUNTER_END") encounter_end(), encounter_ended = true;
  else if (event_ == "COMBATANT_INFO") combatant_info();
  else unit_event(event_);

  if (encounter_ended || (!pull_ && !trash_)) advance_checkpoint(end_offset);
}

void CombatLogParser::advance_checkpoint(std::uint64_t end) {
  offset_ = end;
  // Still busy only after an ENCOUNTER_END that found no pull during trash: the facts of
  // this moment are the ones a resumed reading needs from now on.
  if (pull_ || trash_) at_checkpoint_ = facts_;
  else at_checkpoint_.reset();
}

void CombatLogParser::begin_busy() {
  if (!at_checkpoint_) at_checkpoint_ = facts_;
}

void CombatLogParser::finish(std::uint64_t end) {
  if (pull_) close_open_pull(std::nullopt, std::nullopt);
  close_trash_segment();
  offset_ = end;
  at_checkpoint_.reset();
}

std::vector<ClosedRecord> CombatLogParser::take_closed() { return std::exchange(closed_, {}); }

Checkpoint CombatLogParser::checkpoint() const {
  const Facts& f = at_checkpoint_ ? *at_checkpoint_ : facts_;
  Checkpoint c;
  c.offset = offset_;
  c.meta = f.meta;
  c.zone = f.zone;
  c.year_hint = year_hint_;
  c.tz_offset_min = f.tz_offset_min;
  c.pet_owner.insert(f.pet_owner.begin(), f.pet_owner.end());
  c.guid_name.insert(f.guid_name.begin(), f.guid_name.end());
  for (const auto& [name, ids] : f.auras) {
    if (ids.empty()) continue;
    auto& sorted = c.auras[name];
    sorted.assign(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
  }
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
  closed_.emplace_back(close_pull(*pull_, facts_.guid_name, local_ms_, utc_ms_, success, fight_ms));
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
  p.auras_at_start = facts_.auras;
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
  CombatantInfo info;
  std::size_t j = 0;
  while (j < spans_.size() && !field(j).starts_with('(') && !field(j).starts_with('[')) ++j;
  if (j < spans_.size()) {
    if (j > 0)
      if (auto spec = u32_field(field(j - 1)); spec && *spec != 0) info.spec_id = *spec;
    info.talents = std::string(first_chars(field(j), kMaxTalentChars));
    bool have_gear = false;
    for (std::size_t k = j + 1; k < spans_.size(); ++k) {
      const std::string_view f = field(k);
      if (!f.starts_with('[')) continue;
      auto elements = split_top_level(inside(f, ']'), true);
      if (!have_gear) {
        if (is_gear_list(elements)) {
          info.gear = read_gear(elements);
          have_gear = true;
        }
      } else if (std::none_of(elements.begin(), elements.end(), [](auto e) { return e.starts_with('('); })) {
        for (auto e : elements)
          if (auto id = u32_field(e)) info.auras.push_back(*id);
        break;
      }
    }
  }
  pull_->combatants.insert_or_assign(std::string(field_or_empty(0)), std::move(info));
}

std::vector<ClosedRecord> parse_log_text(CombatLogParser& parser, std::string_view text) {
  const std::size_t used = parser.feed(text, 0);
  if (used < text.size()) parser.parse_line(text.substr(used), text.size());
  parser.finish(text.size());
  return parser.take_closed();
}

}  // namespace lk
