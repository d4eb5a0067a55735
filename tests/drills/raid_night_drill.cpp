// A whole raid night while the game runs: a writer appends a 40-player evening to the combat
// log at many times the real rate (pets and guardians of every kind that spawn and die all
// night, thousands of distinct trash mobs, 30 boss pulls of 3 to 10 minutes with wipes and
// re-pulls, COMBATANT_INFO at every pull, zone changes, a /reload that closes the log and begins
// a new one, and midnight), at least 2 GB at full length. Every pull must reach the site exactly
// once and be on the page; resident memory must stay flat after the first pull; state.json
// stays small; the page answers quickly throughout. The figures are printed for the record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/json_io.h"
#include "drills/drill_scale.h"
#include "platform/files.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string kKey = "lkp_" + std::string(40, 'r') + "N1t";

// ---- the night's log ---------------------------------------------------------------------

constexpr std::string_view kPlayerFlags = "0x514", kPetFlags = "0x1114", kGuardianFlags = "0x2114",
                           kHostileFlags = "0xa48";
constexpr std::string_view kNobody = "0000000000000000,nil,0x80000000,0x80000000";

struct Unit {
  std::string guid;
  std::string name;
  std::string_view flags;
  std::string owner = "0000000000000000";
  int level = 60;
  int max_hp = 5000;

  std::string ref() const { return fmt::format("{},\"{}\",{},0x0", guid, name, flags); }
};

struct Boss {
  int encounter;
  std::string_view name;
  int npc;
};

struct Zone {
  int id;
  std::string_view name;
  int difficulty;
  std::vector<Boss> bosses;
};

const std::vector<Zone>& zones() {
  static const std::vector<Zone> all = {
      {409, "Molten Core", 9,
       {{663, "Lucifron", 12118}, {664, "Magmadar", 11982}, {665, "Gehennas", 12259}, {666, "Garr", 12057},
        {667, "Shazzrah", 12264}, {668, "Baron Geddon", 12056}, {669, "Sulfuron Harbinger", 12098},
        {670, "Golemagg the Incinerator", 11988}, {671, "Majordomo Executus", 12018}, {672, "Ragnaros", 11502}}},
      {469, "Blackwing Lair", 9,
       {{610, "Razorgore the Untamed", 12435}, {611, "Vaelastrasz the Corrupt", 13020},
        {612, "Broodlord Lashlayer", 12017}, {613, "Firemaw", 11983}, {614, "Ebonroc", 14601},
        {615, "Flamegor", 11981}, {616, "Chromaggus", 14020}, {617, "Nefarian", 11583}}},
      {249, "Onyxia's Lair", 9, {{1084, "Onyxia", 10184}}},
  };
  return all;
}

// A small deterministic generator, so every run writes the same night.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

// The kinds of guardians the night's classes summon, each spawn a unit of its own.
struct GuardianKind {
  int npc;
  std::string_view name;
  int spell;
  std::string_view spell_name;
};
constexpr GuardianKind kGuardianKinds[] = {
    {5925, "Searing Totem", 10438, "Searing Totem"},     {3579, "Stoneclaw Totem", 10428, "Stoneclaw Totem"},
    {12922, "Imp Minion", 12740, "Summon Imp Minion"},   {31216, "Mirror Image", 55342, "Mirror Image"},
    {1964, "Treant", 33831, "Force of Nature"},          {15438, "Greater Fire Elemental", 2894, "Fire Elemental Totem"},
    {19668, "Shadowfiend", 34433, "Shadowfiend"},
};

// The evening in WoW: Forever's shape (version 22, a 19-field block, dates with the year and a
// four-digit fraction), appended to `out` a stretch at a time.
class Night {
 public:
  // `start_ms`: the time of day the night's first line is written.
  Night(std::uint64_t total_bytes, int pulls, int reload_after, std::int64_t start_ms)
      : total_(total_bytes), pulls_(pulls), reload_after_(reload_after), start_ms_(start_ms) {
    static constexpr std::string_view names[] = {"Aldric", "Bryn", "Caelum", "Dorna", "Edrin", "Faela", "Garrick",
                                                 "Hesta",  "Ivor", "Jorunn", "Kael",  "Liora", "Maren", "Nyx"};
    for (int i = 0; i < 40; ++i) {
      Unit p{fmt::format("Player-5826-0A7{:05X}", i), fmt::format("{}{}-Thornvale", names[i % 14], char('a' + i / 14)),
             kPlayerFlags};
      p.max_hp = 4000 + 150 * (i % 12);
      players_.push_back(p);
    }
    for (std::size_t i = 0; i < 8; ++i) pets_.push_back(new_pet(i));
  }

  bool done() const { return pull_no_ >= pulls_ && trash_left_ == 0; }
  // After a /reload: the time the new log begins (its name comes from it); once.
  std::optional<std::string> take_reload() { return std::exchange(reload_at_, std::nullopt); }
  int pulls_written() const { return pull_no_; }
  bool past_midnight() const { return start_ms_ + clock_ms_ >= 86'400'000; }

  // The next stretch of the night: the header of a new log, trash between pulls, or a pull.
  void write_next(std::string& out) {
    if (!started_) {
      started_ = true;
      header(out);
    } else if (trash_left_ > 0) {
      trash(out);
    } else {
      pull(out);
    }
  }

 private:
  std::uint64_t pull_bytes() const { return total_ / static_cast<std::uint64_t>(pulls_) * 3 / 4; }
  std::uint64_t trash_bytes() const { return total_ / static_cast<std::uint64_t>(pulls_) / 4; }

  // The night starts on 12/10/2026 and runs past midnight.
  std::string stamp() {
    const std::int64_t since_midnight = start_ms_ + clock_ms_;
    const std::int64_t of_day = since_midnight % 86'400'000;
    const int day = 10 + static_cast<int>(since_midnight / 86'400'000);
    tenths_ = clock_ms_ == tenths_at_ ? std::min(tenths_ + 1, 9) : static_cast<int>(clock_ms_ % 7);
    tenths_at_ = clock_ms_;
    return fmt::format("12/{}/2026 {:02}:{:02}:{:02}.{:03}{}", day, of_day / 3'600'000, of_day / 60'000 % 60,
                       of_day / 1000 % 60, of_day % 1000, tenths_);
  }
  void wait(int ms) { clock_ms_ += ms; }

  template <class... Args>
  void emit(std::string& out, std::string_view event, fmt::format_string<Args...> f, Args&&... args) {
    out += stamp();
    out += "  ";
    out += event;
    out += ',';
    fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
    out += '\n';
  }

  // info GUID, owner, health, maximum health, attack power, spell power, armor, absorb, two
  // more, power type, power, maximum power, power cost, x, y, map, facing, level.
  std::string block(const Unit& u) {
    return fmt::format("{},{},{},{},{},{},{},0,0,0,0,4000,6000,0,{:.2f},{:.2f},{},{:.4f},{}", u.guid, u.owner,
                       rng_.between(u.max_hp / 3, u.max_hp), u.max_hp, rng_.between(200, 1900), rng_.between(0, 700),
                       rng_.between(900, 7000), rng_.between(-40000, 40000) / 100.0,
                       rng_.between(-215000, -208000) / 100.0, map_, rng_.between(0, 62831) / 10000.0, u.level);
  }
  // amount, base amount, overkill, school, resisted, blocked, absorbed, critical, glancing,
  // crushing, and ST or AOE for spells.
  std::string damage(int amount, int school, bool spell, int overkill = -1) {
    return fmt::format("{},{},{},{},0,0,0,{},nil,nil{}", amount, amount, overkill, school,
                       rng_.between(0, 4) == 0 ? "1" : "nil", spell ? (rng_.between(0, 3) ? ",ST" : ",AOE") : "");
  }

  const Unit& pet_owner(std::size_t pet) const { return players_[pet * 5 + 2]; }
  Unit new_pet(std::size_t pet) {
    Unit u{fmt::format("Pet-0-5826-{}-7120-{}-01{:08X}", zone().id, pet % 2 ? 416 : 3825, ++spawn_),
           pet % 2 ? "Zizzik" : "Gristle", kPetFlags, pet_owner(pet).guid};
    u.max_hp = 3000;
    return u;
  }
  Unit new_mob(int npc, std::string_view name, int hp) {
    Unit mob{fmt::format("Creature-0-5826-{}-7120-{}-0000{:06X}", zone().id, npc, ++spawn_), std::string(name),
             kHostileFlags};
    mob.level = 62;
    mob.max_hp = hp;
    return mob;
  }
  const Zone& zone() const { return zones()[zone_index_]; }
  const Unit& someone() { return players_[static_cast<std::size_t>(rng_.between(0, 39))]; }

  void header(std::string& out) {
    emit(out, "COMBAT_LOG_VERSION", "22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.60.1,PROJECT_ID,18");
    emit(out, "ZONE_CHANGE", "{},\"{}\",{}", zone().id, zone().name, zone().difficulty);
    map_ = zone().id + 1000;
    if (pull_no_ == 0) trash_left_ = trash_bytes();
  }

  // The pets at work, one of them now and then dying and called again; a guardian summoned
  // that lives a few hits.
  void summons(std::string& out, const Unit& target) {
    for (std::size_t i = 0; i < pets_.size(); ++i) {
      emit(out, "SWING_DAMAGE", "{},{},{},{}", pets_[i].ref(), target.ref(), block(pets_[i]),
           damage(rng_.between(140, 260), 1, false));
      if (rng_.between(0, 60) == 0) {
        emit(out, "UNIT_DIED", "{},{},0", kNobody, pets_[i].ref());
        pets_[i] = new_pet(i);
        emit(out, "SPELL_SUMMON", "{},{},883,\"Call Pet\",0x1", pet_owner(i).ref(), pets_[i].ref());
      }
    }
    const GuardianKind& kind = kGuardianKinds[rng_.next() % std::size(kGuardianKinds)];
    const Unit& owner = someone();
    const Unit guardian{fmt::format("Creature-0-5826-{}-7120-{}-0000{:06X}", zone().id, kind.npc, ++spawn_),
                        std::string(kind.name), kGuardianFlags, owner.guid};
    emit(out, "SPELL_SUMMON", "{},{},{},\"{}\",0x4", owner.ref(), guardian.ref(), kind.spell, kind.spell_name);
    for (int hit = rng_.between(1, 4); hit > 0; --hit) {
      emit(out, "SPELL_DAMAGE", "{},{},{},\"{}\",0x4,{},{}", guardian.ref(), target.ref(), kind.spell, kind.name,
           block(target), damage(rng_.between(100, 400), 4, true));
      wait(rng_.between(5, 30));
    }
    emit(out, rng_.between(0, 1) ? "UNIT_DESTROYED" : "UNIT_DIED", "{},{},0", kNobody, guardian.ref());
  }

  // The raid at work on `target` for one beat.
  void beat(std::string& out, const Unit& target, const Unit& tank) {
    for (std::size_t k = 0; k < players_.size(); ++k) {
      const Unit& p = players_[k];
      switch ((k + beat_no_) % 6) {
        case 0:
          emit(out, "SPELL_CAST_SUCCESS", "{},{},25306,\"Fireball\",0x4,{}", p.ref(), target.ref(), block(p));
          [[fallthrough]];
        case 1:
          emit(out, "SPELL_DAMAGE", "{},{},25306,\"Fireball\",0x4,{},{}", p.ref(), target.ref(), block(target),
               damage(rng_.between(900, 1900), 4, true));
          break;
        case 2:
          emit(out, "SWING_DAMAGE", "{},{},{},{}", p.ref(), target.ref(), block(p),
               damage(rng_.between(300, 700), 1, false));
          break;
        case 3:
          emit(out, "SPELL_PERIODIC_DAMAGE", "{},{},25311,\"Corruption\",0x20,{},{}", p.ref(), target.ref(),
               block(target), damage(rng_.between(180, 260), 32, true));
          break;
        case 4: {
          const Unit& healed = k % 2 ? tank : someone();
          emit(out, "SPELL_HEAL", "{},{},10965,\"Greater Heal\",0x2,{},2200,2200,{},0,nil", p.ref(), healed.ref(),
               block(healed), rng_.between(0, 900));
          break;
        }
        default:
          emit(out, "SPELL_AURA_APPLIED", "{},{},10938,\"Power Word: Fortitude\",0x2,BUFF", p.ref(), someone().ref());
          break;
      }
      wait(rng_.between(1, 5));
    }
    ++beat_no_;
    summons(out, target);
  }

  void trash(std::string& out) {
    static constexpr std::string_view kinds[] = {"Firelord",           "Lava Surger",       "Ancient Core Hound",
                                                 "Flamewaker",         "Death Talon Hatcher", "Blackwing Warlock",
                                                 "Onyxian Whelp"};
    const std::size_t before = out.size();
    const Unit mob = new_mob(12100 + static_cast<int>(spawn_ % 7), kinds[spawn_ % 7], 12000);
    emit(out, "SWING_DAMAGE", "{},{},{},{}", mob.ref(), players_[0].ref(), block(mob),
         damage(rng_.between(400, 900), 1, false));
    beat(out, mob, players_[0]);
    emit(out, "UNIT_DIED", "{},{},0", kNobody, mob.ref());
    wait(rng_.between(20, 120));
    const std::uint64_t wrote = out.size() - before;
    trash_left_ = trash_left_ > wrote ? trash_left_ - wrote : 0;
  }

  void combatant_info(std::string& out, const Unit& p, std::size_t k) {
    std::string gear;
    for (int slot = 1; slot <= 19; ++slot)
      gear += fmt::format("{}({},{},({},0,0),(),())", slot > 1 ? "," : "",
                          slot == 19 ? 0 : 18000 + 7 * slot + static_cast<int>(k), slot == 19 ? 0 : 70,
                          slot % 3 ? 2588 : 0);
    emit(out, "COMBATANT_INFO",
         "{},1,{},{},{},{},{},0,0,0,11,11,0,0,0,0,0,0,0,0,0,0,0,{},{},(1,2,3,4,5),(0,0,0,0),[{}],[{},10938]", p.guid,
         rng_.between(40, 300), rng_.between(40, 300), rng_.between(40, 300), rng_.between(40, 300),
         rng_.between(40, 300), rng_.between(2500, 7200), 62 + static_cast<int>(k % 8), gear, players_[3].guid);
  }

  void pull(std::string& out) {
    const Boss& boss_kind = zone().bosses[boss_index_];
    Unit boss = new_mob(boss_kind.npc, boss_kind.name, 2'000'000);
    boss.level = 63;
    const std::int64_t game_ms = rng_.between(3, 10) * 60'000LL;
    // Each boss is tried until it dies: a wipe or two first, sometimes none.
    const bool kill = ++tries_ > rng_.between(0, 2);
    const std::int64_t started = clock_ms_;
    emit(out, "ENCOUNTER_START", "{},\"{}\",{},40,{}", boss_kind.encounter, boss_kind.name, zone().difficulty,
         zone().id);
    for (std::size_t k = 0; k < players_.size(); ++k) combatant_info(out, players_[k], k);
    const std::size_t before = out.size();
    while (out.size() - before < pull_bytes()) {
      emit(out, "SWING_DAMAGE", "{},{},{},{}", boss.ref(), players_[0].ref(), block(boss),
           damage(rng_.between(1100, 1900), 1, false));
      beat(out, boss, players_[0]);
      if (rng_.between(0, 3) == 0) {  // an add joins and dies
        const Unit add = new_mob(boss_kind.npc + 1, "Flamewaker Protector", 30000);
        beat(out, add, players_[1]);
        emit(out, "UNIT_DIED", "{},{},0", kNobody, add.ref());
      }
      // The pull's game time spread over its bytes.
      const double share = static_cast<double>(out.size() - before) / static_cast<double>(pull_bytes());
      clock_ms_ = std::max(clock_ms_, started + static_cast<std::int64_t>(share * static_cast<double>(game_ms)));
    }
    if (kill) {
      emit(out, "SPELL_DAMAGE", "{},{},25306,\"Fireball\",0x4,{},{}", players_[5].ref(), boss.ref(), block(boss),
           damage(2650, 4, true, 1210));
      emit(out, "UNIT_DIED", "{},{},0", kNobody, boss.ref());
    } else {
      for (const Unit& p : players_) {
        wait(rng_.between(50, 400));
        emit(out, "UNIT_DIED", "{},{},0", kNobody, p.ref());
      }
    }
    emit(out, "ENCOUNTER_END", "{},\"{}\",{},40,{},{}", boss_kind.encounter, boss_kind.name, zone().difficulty,
         kill ? 1 : 0, clock_ms_ - started);
    ++pull_no_;
    wait(rng_.between(30'000, 90'000));
    if (kill) {
      tries_ = 0;
      if (++boss_index_ == zone().bosses.size()) next_zone(out);
    }
    trash_left_ = pull_no_ < pulls_ ? trash_bytes() : 0;
    if (pull_no_ == reload_after_) {
      reload_at_ = stamp();  // the writer closes this file; the next begins with the header
      started_ = false;
    }
  }

  void next_zone(std::string& out) {
    zone_index_ = (zone_index_ + 1) % zones().size();
    boss_index_ = 0;
    emit(out, "ZONE_CHANGE", "1454,\"Orgrimmar\",0");
    wait(rng_.between(120'000, 300'000));
    emit(out, "ZONE_CHANGE", "{},\"{}\",{}", zone().id, zone().name, zone().difficulty);
    map_ = zone().id + 1000;
  }

  std::uint64_t total_;
  int pulls_;
  int reload_after_;
  std::int64_t start_ms_;
  Rng rng_{20261210};
  std::vector<Unit> players_;
  std::vector<Unit> pets_;
  std::int64_t clock_ms_ = 0;
  std::int64_t tenths_at_ = -1;
  int tenths_ = 0;
  std::uint64_t spawn_ = 0;
  std::uint64_t trash_left_ = 0;
  std::size_t zone_index_ = 0, boss_index_ = 0;
  int map_ = 0;
  int tries_ = 0;
  int pull_no_ = 0;
  std::uint64_t beat_no_ = 0;
  bool started_ = false;
  std::optional<std::string> reload_at_;
};

// ---- what is measured ----------------------------------------------------------------------

struct Sample {
  double seconds = 0;
  double rss_mb = 0;
  double cpu_s = 0;
};

Sample sample_of(pid_t pid, Clock::time_point start) {
  Sample s{std::chrono::duration<double>(Clock::now() - start).count()};
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) s.rss_mb = std::stod(line.substr(6)) / 1024;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return s;
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);  // user and system time
  s.cpu_s = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return s;
}

// The name the game gives a log begun at a time stamp ("12/11/2026 00:41:07.1234").
std::string log_name(const std::string& stamp) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::sscanf(stamp.c_str(), "%d/%d/%d %d:%d:%d", &month, &day, &year, &hour, &minute, &second);
  return fmt::format("WoWCombatLog-{:02}{:02}{:02}_{:02}{:02}{:02}.txt", month, day, year % 100, hour, minute, second);
}

class RaidNightDrill : public test::Sandbox {
 protected:
  // Each pull key the site stored, with how many times it arrived.
  std::map<std::string, int> pulls_at_site(test::DevSite& site) {
    std::map<std::string, int> seen;
    const Json received = site.received();
    for (const auto& u : received["uploads"]) {
      if (u["kind"] != "pull-summaries") continue;
      auto envelope = parse_json_strict(read(root_ / "site" / "devsite-data" / "uploads" / u["file"].get<std::string>()));
      if (!envelope) continue;  // still being written
      for (const auto& p : (*envelope)["payload"]["pulls"]) ++seen[p["pull_key"].get<std::string>()];
    }
    return seen;
  }
};

TEST_F(RaidNightDrill, AWholeNightArrivesOnceWithMemoryFlat) {
  const bool full = test::full_drills();
  const std::uint64_t total = full ? 2'150'000'000ULL : 36'000'000ULL;
  const int pulls = full ? 30 : 4;
  // The game itself writes about 0.03 MB/s on a busy raid night.
  const double write_mb_per_s = full ? 4.6 : 12;

  test::DevSite site(root_ / "site", {"--key", kKey, "--officer"});
  const fs::path wow = root_ / "World of Warcraft";
  const fs::path client = test::make_client(wow, "_forever_");
  const fs::path logs = client / "Logs";
  fs::create_directories(logs);
  write(home_ / "settings.json",
        Json{{"api_base", site.base()}, {"wow_roots", {wow.string()}}, {"setup_done", true}}.dump());
  write(root_ / "secrets.json", Json{{"upload-key", kKey}}.dump());

  // The game "runs": a program named as the game's, started from its folder.
  const fs::path game = client / "Wow.exe";
  fs::copy_file("/bin/sleep", game);
  const pid_t game_pid = ::fork();
  if (game_pid == 0) {
    ::execl(game.c_str(), game.c_str(), "3600", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  test::RunningApp app({"--background"}, root_ / "app.out");
  ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
  const auto start = Clock::now();

  // The page, asked every second as an open window would: the slowest answer of each route.
  std::atomic<bool> stop{false};
  std::mutex slowest_mutex;
  std::map<std::string, double> slowest_ms;
  std::thread page([&] {
    while (!stop) {
      for (const char* route : {"/api/state", "/api/pulls"}) {
        const auto asked = Clock::now();
        const auto answer = app.api(route);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        EXPECT_EQ(answer.status, 200) << route;
        std::lock_guard lock(slowest_mutex);
        slowest_ms[route] = std::max(slowest_ms[route], ms);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  // The writer: the night appended at a steady pace, in pieces of a quarter MB.
  // The full night begins at 22:00; the quick one at 23:40, so that it too sees midnight.
  Night night(total, pulls, pulls / 2, full ? 22 * 3'600'000LL : 23 * 3'600'000LL + 40 * 60'000LL);
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> writing_done{false};
  std::set<std::string> files;
  std::thread writer([&] {
    fs::path file = logs / log_name(full ? "12/10/2026 22:00:00" : "12/10/2026 23:40:00");
    files.insert(file.filename().string());
    std::string piece;
    const auto began = Clock::now();
    while (!night.done()) {
      night.write_next(piece);
      const auto reload = night.take_reload();
      if (piece.size() < 256 * 1024 && !night.done() && !reload) continue;
      const double due_s = static_cast<double>(written + piece.size()) / (write_mb_per_s * 1e6);
      std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due_s)));
      EXPECT_TRUE(platform::append_to_file(file, piece));
      written += piece.size();
      piece.clear();
      if (reload) {
        file = logs / log_name(*reload);
        files.insert(file.filename().string());
      }
    }
    writing_done = true;
  });

  // Memory, CPU and the state file every two seconds until every pull is in.
  std::vector<Sample> samples;
  std::optional<Sample> after_first_pull;
  std::uintmax_t largest_state = 0;
  std::map<std::string, int> arrived;
  const auto deadline = start + std::chrono::minutes(full ? 20 : 3);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    samples.push_back(sample_of(app.pid(), start));
    std::error_code ec;
    const std::uintmax_t state_size = fs::file_size(home_ / "state.json", ec);
    if (!ec) largest_state = std::max(largest_state, state_size);
    if (!after_first_pull || writing_done) arrived = pulls_at_site(site);
    if (!after_first_pull && !arrived.empty()) after_first_pull = samples.back();
    if (writing_done && arrived.size() >= static_cast<std::size_t>(pulls)) break;
  }
  writer.join();
  // A little longer, so that a pull sent twice would show.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  arrived = pulls_at_site(site);
  const Sample end = sample_of(app.pid(), start);
  stop = true;
  page.join();

  // Every pull on the page too.
  std::set<std::string> on_page;
  const Json answer = Json::parse(app.api("/api/pulls").body.value_or("null"));
  for (const auto& evening : answer["evenings"])
    for (const auto& instance : evening["instances"])
      for (const auto& pull : instance["pulls"]) on_page.insert(pull["key"].get<std::string>());
  EXPECT_EQ(app.api("/api/quit", Json::object()).status, 200);
  EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(20)), 0);
  ::kill(game_pid, SIGKILL);
  ::waitpid(game_pid, nullptr, 0);

  const double gb = static_cast<double>(written) / 1e9;
  std::printf("raid night: %.2f GB in %zu log files, %d pulls written, %zu arrived, in %.0f s\n", gb, files.size(),
              night.pulls_written(), arrived.size(), end.seconds);
  std::printf("resident memory (s: MB):");
  const std::size_t step = std::max<std::size_t>(1, samples.size() / 40);
  for (std::size_t i = 0; i < samples.size(); i += step) std::printf(" %.0f:%.1f", samples[i].seconds, samples[i].rss_mb);
  std::printf("\nresident after the first pull %.1f MB (at %.0f s), at the end %.1f MB\n",
              after_first_pull ? after_first_pull->rss_mb : 0.0, after_first_pull ? after_first_pull->seconds : 0.0,
              end.rss_mb);
  std::printf("largest state.json %ju bytes; CPU %.1f s, %.1f s per GB of log\n", largest_state, end.cpu_s,
              end.cpu_s / gb);
  std::printf("slowest answer: /api/state %.0f ms, /api/pulls %.0f ms\n", slowest_ms["/api/state"],
              slowest_ms["/api/pulls"]);

  EXPECT_EQ(files.size(), 2u) << "the /reload began a second log";
  EXPECT_TRUE(night.past_midnight());
  EXPECT_EQ(night.pulls_written(), pulls);
  const std::string log = read(home_ / "app.log");
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(pulls)) << log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));
  for (const auto& [key, n] : arrived) EXPECT_EQ(n, 1) << "pull " << key << " arrived " << n << " times";
  for (const auto& [key, n] : arrived) EXPECT_TRUE(on_page.contains(key)) << "pull " << key << " is not on the page";
  EXPECT_EQ(on_page.size(), arrived.size());
  if (full) {
    ASSERT_TRUE(after_first_pull);
    EXPECT_LT(end.rss_mb - after_first_pull->rss_mb, 20.0) << "resident memory grew over the night";
    EXPECT_LT(largest_state, 256u * 1024) << "state.json grew with the night";
    EXPECT_LT(slowest_ms["/api/state"], 200.0);
    EXPECT_LT(slowest_ms["/api/pulls"], 200.0);
  }
}

}  // namespace
}  // namespace lk
