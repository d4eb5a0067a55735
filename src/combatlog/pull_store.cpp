/*
 * Keeps a trimmed, fixed-shape copy of each boss pull on disk, one JSON file per combat log, and
 * reads those files back. kept_pull reduces a payload pull to the members the page needs.
 * PullStore holds every log's kept pulls in memory, sorted by start, together with the set of pull
 * ids that stops duplicates. It also keeps the set of file names waiting to be written and a cache
 * of each pull's compact text. Every add goes through add_kept, then trim, then save_changed. A
 * file whose write fails stays in changed_, so the next call retries it.
 */
#include "combatlog/pull_store.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/home.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// The member `name` of `j`, or null when `j` is no object or lacks it.
const Json& member(const Json& j, const char* name) {
  // Static so the returned reference stays valid after the call; callers only read it.
  static const Json none;
  if (!j.is_object()) return none;
  auto it = j.find(name);
  return it == j.end() ? none : *it;
}

Json number_or_zero(const Json& j, const char* name) {
  const Json& v = member(j, name);
  return v.is_number() ? v : Json(0);
}

Json text_or_null(const Json& j, const char* name) {
  const Json& v = member(j, name);
  return v.is_string() ? v : Json(nullptr);
}

// Rates to a tenth: the page shows no more, and the files stay small.
Json tenth(const Json& j, const char* name) {
  const Json& v = member(j, name);
  // Rounds to one decimal: 12.34 becomes 123.4, rounds to 123, and ends as 12.3. A missing or
  // non-numeric member gives 0.
  return v.is_number() ? Json(std::round(v.get<double>() * 10) / 10) : Json(0);
}

// For key "p:7:0:9" and start 1000 this is "p:7:0:9@1000". The caller must pass a pull in kept
// form, where both members have these types.
std::string pull_id(const Json& kept) {
  return kept["key"].get<std::string>() + "@" + std::to_string(kept["started_ms"].get<std::int64_t>());
}

// A killing blow that is not an object is kept as null, so a death always has both members.
Json kept_death(const Json& death) {
  const Json& blow = member(death, "killing_blow");
  Json kept_blow = nullptr;
  if (blow.is_object())
    kept_blow = {{"amount", number_or_zero(blow, "amount")},
                 {"source", text_or_null(blow, "source")},
                 {"spell", text_or_null(blow, "spell")}};
  return {{"t", tenth(death, "t")}, {"killing_blow", std::move(kept_blow)}};
}

Json kept_player(const Json& player) {
  Json deaths = Json::array();
  const Json& all = member(player, "deaths");
  if (all.is_array())
    for (const Json& d : all) deaths.push_back(kept_death(d));
  // Sorted by `t` so deaths are in time order even when the payload lists them otherwise.
  std::sort(deaths.begin(), deaths.end(), [](const Json& a, const Json& b) { return a["t"] < b["t"]; });
  return {{"name", text_or_null(player, "name")}, {"damage", number_or_zero(player, "damage")},
          {"dps", tenth(player, "dps")},          {"healing", number_or_zero(player, "healing")},
          {"hps", tenth(player, "hps")},          {"deaths", std::move(deaths)}};
}

bool has_integer(const Json& j, const char* name) { return member(j, name).is_number_integer(); }

// The files are outside input: anyone with the home folder can change them. A kept pull read
// back must have every member the answer and the page use, of its type; a time must be one
// the page can show.
constexpr std::int64_t kLatestMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

bool time_in_range(const Json& v) {
  // Checked first because a large unsigned value would not convert to int64 cleanly. The signed
  // branch then rejects negatives.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLatestMs);
  return v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kLatestMs;
}
bool number_at(const Json& j, const char* name) {
  const Json& v = member(j, name);
  // Rejects NaN and infinities that a number member could hold, which the page could not show.
  return v.is_number() && std::isfinite(v.get<double>());
}
bool text_or_null_at(const Json& j, const char* name) {
  const Json& v = member(j, name);
  return v.is_null() || v.is_string();
}
bool integer_or_null_at(const Json& j, const char* name) {
  const Json& v = member(j, name);
  return v.is_null() || v.is_number_integer();
}

// Mirrors kept_death: `t` must be a finite number, and a killing blow must be null or an object of
// the kept shape.
bool fits_death(const Json& d) {
  if (!d.is_object() || !number_at(d, "t")) return false;
  const Json& blow = member(d, "killing_blow");
  return blow.is_null() || (blow.is_object() && number_at(blow, "amount") && text_or_null_at(blow, "source") &&
                            text_or_null_at(blow, "spell"));
}

bool fits_player(const Json& p) {
  if (!p.is_object() || !text_or_null_at(p, "name") || !member(p, "deaths").is_array()) return false;
  for (const char* n : {"damage", "dps", "healing", "hps"})
    if (!number_at(p, n)) return false;
  const Json& deaths = p["deaths"];
  return std::all_of(deaths.begin(), deaths.end(), fits_death);
}

bool fits_target(const Json& t) { return t.is_object() && text_or_null_at(t, "name") && number_at(t, "damage_taken"); }

// Checks every member kept_pull writes, with the same types, so that pull_id and the start-order
// sorts can read `key` and `started_ms` without failing.
bool fits_kept_form(const Json& p) {
  if (!p.is_object() || !member(p, "key").is_string() || !time_in_range(member(p, "started_ms")) ||
      !time_in_range(member(p, "ended_ms")))
    return false;
  for (const char* n : {"deaths", "duration_s", "encounter_id", "group_damage", "group_healing"})
    if (!number_at(p, n)) return false;
  if (!text_or_null_at(p, "encounter") || !text_or_null_at(p, "zone") || !integer_or_null_at(p, "difficulty_id") ||
      !integer_or_null_at(p, "instance_id"))
    return false;
  const Json& success = member(p, "success");
  if (!success.is_null() && !success.is_boolean()) return false;
  const Json& players = member(p, "players");
  const Json& targets = member(p, "targets");
  return players.is_array() && targets.is_array() && std::all_of(players.begin(), players.end(), fits_player) &&
         std::all_of(targets.begin(), targets.end(), fits_target);
}

// Store files are named by their log, "<log file name>.json", in characters any file system takes.
std::string store_file_name(std::string_view log_file) {
  // Every byte outside letters, digits, '-', '_' and '.' becomes '_', one per byte, so "combat
  // log.txt" becomes "combat_log.txt.json".
  std::string name;
  for (char c : log_file) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
  }
  // Guards against an empty name and a leading dot: "" becomes "log.json" and ".x" becomes
  // "log.x.json".
  if (name.empty() || name.front() == '.') name.insert(0, "log");
  return name + ".json";
}

struct StoreFile {
  std::string log;
  std::vector<Json> pulls;  // those in the form of a kept pull
  std::size_t left_out = 0;  // those not
};

Result<StoreFile> store_file_from_json(const Json& j) {
  if (!j.is_object() || !member(j, "log").is_string() || !member(j, "pulls").is_array())
    return fail("not a file of kept pulls");
  // Only `log` and `pulls` must be right for the file to count. Each pull is then kept or counted
  // as left out on its own.
  StoreFile file{j["log"].get<std::string>(), {}};
  for (const Json& p : j["pulls"]) {
    if (fits_kept_form(p))
      file.pulls.push_back(p);
    else
      ++file.left_out;
  }
  return file;
}

std::vector<fs::path> store_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A directory that cannot be listed, or an error part way through, just ends the list early.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") out.push_back(it->path());
  // Sorted, so files load in the same order on every run. When two files hold the same pull, the
  // earlier name keeps it.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

fs::path pulls_dir() { return home_file("pulls"); }

std::optional<Json> kept_pull(const Json& payload_pull) {
  // Without a string key and an integer start no pull id can be made, so the pull is not kept.
  if (!member(payload_pull, "pull_key").is_string() || !has_integer(payload_pull, "started_ms")) return std::nullopt;
  Json players = Json::array();
  std::size_t deaths = 0;
  if (const Json& all = member(payload_pull, "players"); all.is_array())
    for (const Json& p : all) {
      players.push_back(kept_player(p));
      // The pull's death count is the sum of the deaths kept per player, not any count the payload
      // carries.
      deaths += players.back()["deaths"].size();
    }
  // Stable, so players with equal damage keep their payload order.
  std::stable_sort(players.begin(), players.end(),
                   [](const Json& a, const Json& b) { return a["damage"].get<double>() > b["damage"].get<double>(); });
  Json targets = Json::array();
  if (const Json& all = member(payload_pull, "targets"); all.is_array())
    for (const Json& t : all)
      targets.push_back({{"name", text_or_null(t, "name")}, {"damage_taken", number_or_zero(t, "damage_taken")}});
  std::stable_sort(targets.begin(), targets.end(), [](const Json& a, const Json& b) {
    return a["damage_taken"].get<double>() > b["damage_taken"].get<double>();
  });
  // Only the kKeptTargets most damaged targets are kept.
  if (targets.size() > kKeptTargets) targets.erase(targets.begin() + kKeptTargets, targets.end());
  const Json& success = member(payload_pull, "success");
  const Json& ended = member(payload_pull, "ended_ms");
  // A missing or non-integer end falls back to the start, so `ended_ms` always passes
  // time_in_range whenever the start does.
  return Json{
      {"key", payload_pull["pull_key"]},
      {"started_ms", payload_pull["started_ms"]},
      {"ended_ms", ended.is_number_integer() ? ended : payload_pull["started_ms"]},
      {"duration_s", tenth(payload_pull, "duration_s")},
      {"encounter_id", number_or_zero(payload_pull, "encounter_id")},
      {"encounter", text_or_null(payload_pull, "encounter")},
      {"difficulty_id", member(payload_pull, "difficulty_id").is_number() ? payload_pull["difficulty_id"] : Json()},
      {"instance_id", member(payload_pull, "instance_id").is_number() ? payload_pull["instance_id"] : Json()},
      {"zone", text_or_null(payload_pull, "zone")},
      {"success", success.is_boolean() ? success : Json(nullptr)},
      {"group_damage", number_or_zero(payload_pull, "group_damage")},
      {"group_healing", number_or_zero(payload_pull, "group_healing")},
      {"deaths", deaths},
      {"players", std::move(players)},
      {"targets", std::move(targets)}};
}

// Stateless: it neither drops duplicate ids nor sets broken files aside. A file that is
// unreadable, not JSON or not a store file is skipped whole.
std::vector<Json> read_kept_pulls(const fs::path& dir) {
  std::vector<Json> out;
  for (const fs::path& file : store_files(dir)) {
    auto text = platform::read_file(file);
    if (!text) continue;
    auto parsed = parse_json_strict(*text);
    if (!parsed) continue;
    auto read = store_file_from_json(*parsed);
    if (!read) continue;
    for (Json& p : read->pulls) out.push_back(std::move(p));
  }
  return out;
}

PullStore::PullStore(fs::path dir, Disk& disk) : dir_(std::move(dir)), disk_(disk) {
  for (const fs::path& file : store_files(dir_)) {
    // Checked first so a file that is only unreadable for now is not taken for broken and marked
    // to be rewritten.
    if (!platform::read_file(file)) continue;  // not readable now: left as it is
    const std::string name = platform::path_to_utf8(file.filename());
    // Falls back to nullopt when the file does not parse. Marking its name as changed means the
    // next save rewrites or removes it from the pulls held in memory.
    auto read = load_json_file<std::optional<StoreFile>>(file, std::nullopt,
                                                         [](const Json& j) -> Result<std::optional<StoreFile>> {
                                                           auto f = store_file_from_json(j);
                                                           if (!f) return fail(f.error());
                                                           return std::optional<StoreFile>(std::move(*f));
                                                         });
    if (!read) {  // kept aside as .broken; removed on the next write
      changed_.insert(name);
      continue;
    }
    if (read->left_out) {  // the rest stay; the file is written again without them
      log_warn("{}: {} of its pulls are not in the form of a kept pull and are left out; keeping a copy",
               platform::path_to_utf8(file), read->left_out);
      (void)platform::copy_file_over(file, broken_copy_path(file));
      changed_.insert(name);
    }
    // Creates an entry even when every pull turns out to be a duplicate. save_changed later
    // removes such an empty file only if the name is marked changed.
    auto& pulls = logs_[name];
    log_names_[name] = read->log;
    // A pull id already loaded from an earlier file is skipped here, so each pull is held once.
    for (Json& p : read->pulls)
      if (ids_.insert(pull_id(p)).second) pulls.push_back(std::move(p));
    // A file changed by hand may be out of order; everything after relies on start order.
    std::stable_sort(pulls.begin(), pulls.end(),
                     [](const Json& a, const Json& b) { return a["started_ms"] < b["started_ms"]; });
  }
}

std::vector<Json> kept_pulls(const Json& payload) {
  std::vector<Json> out;
  const Json& pulls = member(payload, "pulls");
  if (!pulls.is_array()) return out;
  for (const Json& p : pulls)
    if (auto kept = kept_pull(p)) out.push_back(std::move(*kept));
  return out;
}

Result<void> PullStore::add(std::string_view log_file, const std::vector<Json>& payloads, std::int64_t now_s) {
  std::vector<Json> kept;
  for (const Json& payload : payloads)
    for (Json& p : kept_pulls(payload)) kept.push_back(std::move(p));
  return add_kept(log_file, std::move(kept), now_s);
}

Result<void> PullStore::add_kept(std::string_view log_file, std::vector<Json> kept, std::int64_t now_s) {
  const std::string name = store_file_name(log_file);
  for (Json& p : kept) {
    // Pulls already kept, from this call or earlier, are skipped before the log's entry is
    // touched.
    if (!ids_.insert(pull_id(p)).second) continue;
    auto& list = logs_[name];
    log_names_[name] = std::string(log_file);
    // Kept in start order as it grows; a pull starting with one already kept goes after it.
    // Pulls come in time order, so this is almost always an append.
    const std::int64_t started = p["started_ms"].get<std::int64_t>();
    auto at = list.end();
    while (at != list.begin() && (at - 1)->at("started_ms").get<std::int64_t>() > started) --at;
    list.insert(at, std::move(p));
    changed_.insert(name);
  }
  // Runs even when nothing was added, so files left changed by the constructor or by an earlier
  // failed write are written now.
  return trim(now_s);
}

Result<void> PullStore::trim(std::int64_t now_s) {
  // With now_s = 10,000,000, pulls starting before 4,816,000,000 ms or after 10,086,400,000 ms are
  // out of range.
  const std::int64_t oldest_ms = (now_s - kKeptDays * 86'400) * 1000;
  const std::int64_t latest_ms = (now_s + 86'400) * 1000;
  // Each log's pulls are in start order, so when all fit and the oldest and newest of every log
  // are in range, nothing goes: the common case costs a look at the ends of each list.
  std::size_t total = 0;
  bool all_in_range = true;
  for (const auto& [name, pulls] : logs_) {
    total += pulls.size();
    if (!pulls.empty() && (pulls.front()["started_ms"].get<std::int64_t>() < oldest_ms ||
                           pulls.back()["started_ms"].get<std::int64_t>() > latest_ms))
      all_in_range = false;
  }
  // The ends of each sorted list bound all of its pulls, so checking them is enough to skip the
  // full pass.
  if (all_in_range && total <= kKeptPulls) return save_changed();
  // Every kept pull, newest first: the first kKeptPulls young enough stay. A pull that starts
  // more than a day from now came from a clock or a file gone wrong: it goes too.
  struct Ref {
    std::int64_t started_ms;
    std::string_view name;
    std::size_t index;
  };
  std::vector<Ref> all;
  for (const auto& [name, pulls] : logs_)
    for (std::size_t i = 0; i < pulls.size(); ++i) all.push_back({pulls[i]["started_ms"].get<std::int64_t>(), name, i});
  // Newest first. Stable, so equal starts keep map order and then list order, and the same pulls
  // stay on every run.
  std::stable_sort(all.begin(), all.end(), [](const Ref& a, const Ref& b) { return a.started_ms > b.started_ms; });
  std::map<std::string_view, std::vector<bool>> dropped;
  std::size_t staying = 0;
  for (const Ref& ref : all) {
    // A pull stays only if it is in range and fewer than kKeptPulls newer in-range pulls already
    // stay.
    if (ref.started_ms >= oldest_ms && ref.started_ms <= latest_ms && staying < kKeptPulls) {
      ++staying;
      continue;
    }
    auto& marks = dropped[ref.name];
    // The resize is repeated for each drop but only sets the size once. Unmarked indexes read as
    // false.
    marks.resize(logs_.find(ref.name)->second.size());
    marks[ref.index] = true;
  }
  // Rebuilds each touched list from its unmarked pulls. Dropped ids are forgotten, so the same
  // pull can be kept again later, and the file is marked to be written.
  for (const auto& [name, marks] : dropped) {
    auto& pulls = logs_.find(name)->second;
    std::vector<Json> left;
    for (std::size_t i = 0; i < pulls.size(); ++i)
      if (marks[i])
        forget(pull_id(pulls[i]));
      else
        left.push_back(std::move(pulls[i]));
    pulls = std::move(left);
    changed_.insert(std::string(name));
  }
  return save_changed();
}

// Drops the cached text too, so texts_ only holds pulls that are still kept.
void PullStore::forget(const std::string& id) {
  ids_.erase(id);
  texts_.erase(id);
}

std::string PullStore::file_text(const std::string& log, const std::vector<Json>& pulls) {
  std::string text = "{\"log\":" + dump_compact(Json(log)) + ",\"pulls\":[";
  for (std::size_t i = 0; i < pulls.size(); ++i) {
    if (i > 0) text += ',';
    // A kept pull's JSON is not changed after it is stored, so its text is built once and reused
    // for every later write of its file.
    auto [at, fresh] = texts_.try_emplace(pull_id(pulls[i]));
    if (fresh) at->second = dump_compact(pulls[i]);
    text += at->second;
  }
  text += "]}";
  return text;
}

Result<void> PullStore::save_changed() {
  std::optional<std::string> first_error;
  for (auto it = changed_.begin(); it != changed_.end();) {
    const fs::path file = dir_ / platform::path_from_utf8(*it);
    const auto pulls = logs_.find(*it);
    Result<void> done;
    // A log with no pulls left has its file removed. An error from remove counts as a failed
    // write, so the name stays marked and is tried again.
    if (pulls == logs_.end() || pulls->second.empty()) {
      std::error_code ec;
      fs::remove(file, ec);
      if (ec) done = fail(platform::path_to_utf8(file) + ": " + ec.message());
      if (pulls != logs_.end()) logs_.erase(pulls);
      log_names_.erase(*it);
    } else {
      done = save_text_file(disk_, file, file_text(log_names_[*it], pulls->second));
    }
    // Names written or removed are unmarked. A failing one stays for the next call, and only the
    // first error is reported.
    if (done) {
      it = changed_.erase(it);
    } else {
      if (!first_error) first_error = done.error();
      ++it;
    }
  }
  if (first_error) return fail(*first_error);
  return {};
}

}  // namespace lk
