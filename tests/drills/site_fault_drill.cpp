// The website misbehaves at random for a long run of turns (time injected, so hours of turns
// take seconds): 5xx with HTML bodies, 429 with Retry-After, 401, dropped connections, stalls.
// Every upload must arrive exactly once by its idempotency key, a failed batch must hold the
// next one back, and the status must say what is going on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <map>
#include <set>

#include "drills/drill_scale.h"
#include "support/engine_fixture.h"

namespace lk {
namespace {

class SiteFaultDrill : public test::EngineFixture {
 protected:
  std::size_t upload_requests() {
    std::size_t n = 0;
    const Json received = site_->received();
    for (const auto& r : received["requests"]) n += r["path"] == "/api/upload";
    return n;
  }
  // Names of the envelopes in the queue and in sent/ and rejected/, by idempotency key.
  void note_envelopes() {
    for (const char* sub : {"", "sent", "rejected"})
      for (const auto& e : std::vector<OutboxEntry>(list_outbox(outbox_dir() / sub).value())) {
        made_.insert(e.key);
        if (std::string_view(sub) == "rejected") rejected_[e.key] = e.kind;
      }
  }
  std::set<std::string> made_;
  std::map<std::string, std::string> rejected_;  // key -> kind
};

TEST_F(SiteFaultDrill, EveryUploadArrivesOnceWhateverTheSiteDoes) {
  pair();
  const std::string base = read(std::filesystem::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua");
  const int rounds = test::drill_rounds(60, 400);
  int stalls = 0;  // every fifth stall of the full drill lasts 20 s, the others 300 ms
  std::mt19937 rng(20261215);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  for (int round = 0; round < rounds; ++round) {
    if (round % 3 == 0) {  // the player logs out again: one character changed, never as before
      std::string text = base;
      text.replace(text.find("[\"level\"] = 60"), 14, "[\"level\"] = " + std::to_string(10 + round % 50));
      const std::string updated = "[\"updatedAt\"] = 1717006790";
      text.replace(text.find(updated), updated.size(), "[\"updatedAt\"] = " + std::to_string(1717006790 + round));
      write_saved(text, now_ - 10);
    }
    Json fault;
    switch (pick(8)) {
      case 0: fault = {{"status", 503}, {"body", "<html><body>Bad gateway</body></html>"}}; break;
      case 1: fault = {{"status", 500}, {"body", ""}}; break;
      case 2: fault = {{"status", 429}, {"headers", {{"Retry-After", std::to_string(1 + pick(7200))}}}}; break;
      case 3: fault = {{"status", 401}}; break;
      case 4: fault = {{"mode", "drop"}}; break;
      case 5:
        fault = {{"mode", "slow"}, {"delay_ms", test::full_drills() && ++stalls % 5 == 0 ? 20000 : 300}};
        break;
      default: break;  // the site behaves
    }
    const bool armed = !fault.is_null() && site_->received()["faults"].empty();
    if (armed) {
      fault["path"] = "/api/upload";
      site_->fault(fault);
    }
    now_ += 5 + pick(900);
    const std::size_t before = upload_requests();
    engine().turn();
    note_envelopes();

    const bool failed = armed && site_->received()["faults"].empty() && fault.value("mode", "") != "slow" &&
                        upload_requests() > before;
    if (failed && queued() > 0) {
      const Status status = ctx_.status.get();
      EXPECT_EQ(status.phase, "Waiting") << "round " << round << " " << fault.dump();
      EXPECT_EQ(status.detail, fmt::format("{} upload(s) waiting for the site", queued())) << "round " << round;
      const std::size_t held = upload_requests();
      now_ += 1;
      engine().turn();
      EXPECT_EQ(upload_requests(), held) << "round " << round << ": the back-off must hold the next batch";
    }
  }

  // The site recovers; within a few long waits everything is through.
  for (int i = 0; i < 20 && queued() > 0; ++i) {
    now_ += 3601;
    engine().turn();
    note_envelopes();
  }
  EXPECT_EQ(queued(), 0u);
  std::multiset<std::string> stored;
  const Json received = site_->received();
  for (const auto& u : received["uploads"]) stored.insert(u["key"].get<std::string>());
  for (const auto& key : made_) {
    if (auto r = rejected_.find(key); r != rejected_.end()) {
      EXPECT_EQ(r->second, "guildbank") << "only the bank of a player who is no officer is refused";
      continue;
    }
    EXPECT_EQ(stored.count(key), 1u) << key;
  }
  EXPECT_GT(made_.size(), static_cast<std::size_t>(rounds / 3)) << "the drill made the envelopes it meant to";
  const Status status = ctx_.status.get();
  EXPECT_EQ(status.last_error, std::nullopt) << "an accepted upload clears the last error, and a batch the site "
                                                "answered clears a passing key refusal";
  EXPECT_EQ(status.phase, "Up to date");
}

}  // namespace
}  // namespace lk
