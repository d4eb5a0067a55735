/*
 * Reads the parser data JSON into a ParserDataFile, turns that into the lookup form ParserData,
 * and falls back to the built-in list whenever the stored file cannot be read or does not parse.
 * refresh_parser_data parses a downloaded release before it stores the bytes or touches the data
 * in use. So through that path only text that parses reaches the file or the running data.
 */
#include "combatlog/parser_data.h"

#include "core/home.h"
#include "core/json_fields.h"
#include "core/json_io.h"
#include "platform/files.h"

namespace lk {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::string>>;

// Appends every entry of `v` to `out`, or fails on the first bad one with a text naming `key`.
// Each entry must be a two-element array: an id that json_to_u64 accepts and that fits 32 bits,
// then a string. For example [[17531, "x"]] passes, while [[4294967296, "x"]] and [[17531]] fail.
// Entries already appended before a failure stay in `out`.
Result<void> read_pairs(const Json& v, const char* key, Pairs& out) {
  const std::string wrong = std::string(key) + " must be a list of [spell id, text] pairs";
  if (!v.is_array()) return fail(wrong);
  for (const auto& pair : v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[1].is_string()) return fail(wrong);
    auto id = json_to_u64(pair[0]);
    if (!id || *id > 0xFFFFFFFFu) return fail(wrong);
    out.emplace_back(static_cast<std::uint32_t>(*id), pair[1].get<std::string>());
  }
  return {};
}

}  // namespace

// The version is required and checked here, before read_record runs, so a file without one fails
// with its own message.
Result<ParserDataFile> parse_parser_data_file(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return fail(json.error());
  if (!json->is_object() || !json->contains("version")) return fail("parser data must be an object with a version");
  return read_record<ParserDataFile>(*json, "parser data", [](FieldReader& r, ParserDataFile& f) {
    r.text("version", f.version);
    r.member("avoidable", [&](const Json& v) { return read_pairs(v, "avoidable", f.avoidable); });
    r.member("consumables", [&](const Json& v) { return read_pairs(v, "consumables", f.consumables); });
  });
}

// Avoidable labels are dropped, since only membership is looked up. A repeated consumable id is
// assigned again, so the later name wins.
ParserData to_parser_data(const ParserDataFile& file) {
  ParserData d;
  d.version = file.version;
  for (const auto& [id, label] : file.avoidable) d.avoidable.insert(id);
  for (const auto& [id, name] : file.consumables) d.consumables[id] = name;
  return d;
}

// Built through the same conversion as a file, so both sources give ParserData of the same shape.
ParserData builtin_parser_data() {
  ParserDataFile f;
  f.version = "builtin-2026-10-30";
  f.avoidable = {{18435, "Flame Breath (Onyxia)"},       {19983, "Cleave (Onyxia)"},
                 {17086, "Breath (Onyxia deep breath)"}, {18392, "Fireball (Onyxia)"},
                 {19698, "Inferno (Baron Geddon)"},      {20478, "Armageddon (Baron Geddon)"}};
  f.consumables = {{17531, "Major Mana Potion"},
                   {17534, "Major Healing Potion"},
                   {3169, "Limited Invulnerability Potion"},
                   {6615, "Free Action Potion"},
                   {17528, "Mighty Rage Potion"},
                   {27869, "Dark Rune"},
                   {16666, "Demonic Rune"},
                   {17543, "Greater Fire Protection Potion"},
                   {17548, "Greater Shadow Protection Potion"},
                   {17546, "Greater Nature Protection Potion"},
                   {17544, "Greater Frost Protection Potion"},
                   {17549, "Greater Arcane Protection Potion"}};
  return to_parser_data(f);
}

std::filesystem::path parser_data_path() { return home_file("parser-data.json"); }

// An unreadable or missing file and one that does not parse both give the built-in data.
ParserData load_parser_data(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return builtin_parser_data();
  auto file = parse_parser_data_file(*text);
  if (!file) return builtin_parser_data();
  return to_parser_data(*file);
}

bool refresh_parser_data(const std::optional<ParserDataRelease>& release, const DownloadVerified& download,
                         ParserData& in_use, const std::filesystem::path& path) {
  // A release with the version already in use is not downloaded again.
  if (!release || release->version == in_use.version) return false;
  auto bytes = download(release->url, release->size, release->sha256);
  if (!bytes) return false;
  // Parsed before anything is written, so a download that is not valid parser data leaves both the
  // stored file and `in_use` as they were.
  auto file = parse_parser_data_file(*bytes);
  if (!file) return false;
  // Stored unchanged for the next start. When the write fails this run still uses the
  // downloaded data, which is exactly what reading the stored file back would give.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)platform::replace_file(path, *bytes);
  in_use = to_parser_data(*file);
  return true;
}

}  // namespace lk
