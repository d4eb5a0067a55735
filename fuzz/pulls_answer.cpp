// Arbitrary bytes as a file of kept pulls, read as the page server reads them for GET
// /api/pulls. Whatever the file held, building the answer must not crash or throw, every pull
// read must appear in it exactly once, grouped under an evening and an instance, and the
// answer must write out as strict JSON.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "combatlog/pull_store.h"
#include "scratch.h"
#include "ui/pulls_answer.h"

using lk_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = lk_fuzz::scratch() / "pulls";
  lk_fuzz::empty_folder(dir);
  std::ofstream(dir / "WoWCombatLog-121526_200000.txt.json", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  std::vector<lk::Json> kept = lk::read_kept_pulls(dir);
  const std::size_t count = kept.size();
  const lk::OrderedJson answer = lk::pulls_answer(std::move(kept), {"Aeliana-Firemaw", "Brom"});
  std::size_t shown = 0;
  check(answer.is_object() && answer.contains("evenings") && answer.at("evenings").is_array(), "the answer holds its evenings");
  for (const auto& evening : answer.at("evenings")) {
    check(evening.at("instances").is_array() && !evening.at("instances").empty(), "an evening holds its instances");
    for (const auto& instance : evening.at("instances")) {
      check(instance.at("pulls").is_array() && !instance.at("pulls").empty(), "an instance holds its pulls");
      shown += instance.at("pulls").size();
    }
  }
  check(shown == count, "every pull read is shown once");
  (void)answer.dump();  // throws on text that is not UTF-8
  return 0;
}
