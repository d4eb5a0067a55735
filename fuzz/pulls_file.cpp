// Arbitrary bytes as a file of kept pulls in the home folder (cut short, edited by hand or
// planted by another program): the engine's store loads it, trims, keeps a new pull beside it,
// and the page's reading takes what is left. Whatever the file held, nothing may crash or
// throw, the store never holds more than its limit, the new pull is kept, and what the store
// leaves behind loads again without anything being set aside.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "check.h"
#include "combatlog/pull_store.h"
#include "core/disk.h"
#include "core/log.h"
#include "scratch.h"

namespace {

using lk_fuzz::check;

constexpr std::int64_t kNow = 1'799'000'000;

// One pull as the pull summaries hand it to the queue.
lk::Json new_payload() {
  return {{"pulls",
           {{{"pull_key", "p:fuzz"},
             {"started_ms", (kNow - 600) * 1000},
             {"ended_ms", (kNow - 400) * 1000},
             {"encounter", "Boss"},
             {"encounter_id", 601},
             {"players", {{{"name", "Aeliana-Firemaw"}, {"damage", 1000}, {"dps", 5.0}, {"deaths", lk::Json::array()}}}},
             {"targets", {{{"name", "Boss"}, {"damage_taken", 1000}}}}}}}};
}

std::size_t unreadable_lines() {
  std::size_t n = 0;
  for (const auto& line : lk::recent_lines()) n += line.find(" is unreadable (") != std::string::npos;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = lk_fuzz::scratch() / "pulls";
  lk_fuzz::empty_folder(dir);
  std::ofstream(dir / "WoWCombatLog-121526_200000.txt.json", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  {
    lk::PullStore store(dir, lk::system_disk());
    (void)store.trim(kNow);
    check(store.size() <= lk::kKeptPulls, "the store keeps at most its limit");
    const bool added = store.add("WoWCombatLog-121626_200000.txt", {new_payload()}, kNow).has_value();
    check(added, "a new pull is kept beside whatever the file held");
    check(store.size() <= lk::kKeptPulls, "the store keeps at most its limit");
  }
  bool found = false;
  for (const auto& pull : lk::read_kept_pulls(dir)) found = found || pull.value("key", "") == "p:fuzz";
  check(found, "the new pull reads back");
  const std::size_t before = unreadable_lines();
  lk::PullStore again(dir, lk::system_disk());
  check(unreadable_lines() == before, "what the store wrote loads again");
  return 0;
}
