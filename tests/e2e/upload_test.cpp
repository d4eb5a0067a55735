#include "site/upload.h"

#include <gtest/gtest.h>

#include <array>

#include "core/gzip.h"
#include "site/outbox.h"
#include "support/devsite.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1765000000;

Json envelope(const std::string& kind, const std::string& subject, const std::string& key) {
  return Json{{"v", 1},
              {"kind", kind},
              {"subject", subject},
              {"idempotency_key", key},
              {"created_at", "2026-01-02T03:04:05Z"},
              {"client", {{"app", "larkspur"}, {"version", "1.4.1"}, {"addon", nullptr}}},
              {"characters", Json::array()},
              {"payload", {{"n", subject}}}};
}

// A queue, a State, timers and a status as the engine holds them, and devsite as the website.
class UploadTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    outbox_ = home_ / "outbox";
    create_outbox_folders(outbox_);
  }

  void start_site(std::vector<std::string> options = {}) {
    site_ = std::make_unique<test::DevSite>(root_ / "site", std::move(options));
    client_ = std::make_unique<SiteClient>(site_->base());
  }

  // Queues envelopes S1..Sn (or with the given kind), oldest first.
  void queue(int n, const std::string& kind = "character", int first = 1) {
    for (int i = first; i < first + n; ++i) {
      const std::string subject = "S" + std::to_string(i);
      ASSERT_EQ(enqueue(system_disk(), outbox_, state_.sent, kind, subject, "k" + std::to_string(i),
                        envelope(kind, subject, "k" + std::to_string(i)), i)
                    .value(),
                Enqueued::Queued);
    }
  }

  BatchResult batch(std::int64_t now = kNow, std::string key = "lkp_key") {
    return run_upload_batch(UploadBatch{*client_, std::move(key), outbox_, state_, timers_, status_, follow_ups_}, now);
  }

  // The subjects of the queue files in a folder, oldest first.
  std::vector<std::string> subjects(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::vector<OutboxEntry>(list_outbox(folder).value())) out.push_back(read_subject(folder, entry.name));
    return out;
  }
  std::vector<std::string> queued() { return subjects(outbox_); }
  std::vector<std::string> sent() { return subjects(outbox_ / "sent"); }
  static std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("S" + std::to_string(i));
    return out;
  }

  fs::path outbox_;
  std::unique_ptr<test::DevSite> site_;
  std::unique_ptr<SiteClient> client_;
  State state_;
  UploadTimers timers_;
  Locked<Status> status_;
  UploadFollowUps follow_ups_;
};

// The website takes an envelope only as gzip-compressed JSON that says so in its headers, and
// the stand-in refuses the rest the same way, so every upload test also checks the headers.
TEST_F(UploadTest, SiteTakesOnlyGzipJsonThatSaysSo) {
  start_site();
  struct Case {
    const char* label;
    platform::HttpHeaders headers;
    int status;
    const char* code;
  };
  const std::array cases = {
      Case{"both headers", {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, 200, ""},
      Case{"with a charset", {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Encoding", "gzip"}}, 200, ""},
      Case{"no encoding", {{"Content-Type", "application/json"}}, 415, "unsupported_encoding"},
      Case{"no type", {{"Content-Encoding", "gzip"}}, 415, "unsupported_media_type"},
      Case{"another type", {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}}, 415, "unsupported_media_type"},
  };
  int n = 0;
  for (const auto& [label, headers, status, code] : cases) {
    const std::string key = "k" + std::to_string(++n);
    SiteRequest request{.method = "POST", .path = "/api/upload", .key = "lkp_key", .headers = headers,
                        .body = gzip_compress(dump_compact(envelope("character", "S1", key))).value()};
    request.headers.push_back({"Idempotency-Key", key});
    request.headers.push_back({"X-LK-Kind", "character"});
    auto answer = client_->send(request);
    ASSERT_TRUE(answer) << label;
    EXPECT_EQ(answer->status, status) << label;
    if (status != 200) {
      EXPECT_EQ(answer->body["error"]["code"], code) << label << ": " << answer->body.dump();
    }
  }

  // The program's own upload says both.
  auto reply = post_upload(*client_, "lkp_key", "character", "k9",
                           gzip_compress(dump_compact(envelope("character", "S9", "k9"))).value());
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_FALSE(reply->duplicate);
}

TEST_F(UploadTest, ThirtyFilesGoOutTwentyFiveAtATime) {
  start_site();
  queue(30);
  state_.logs["a.txt"].finished = true;
  state_.logs["b.txt"].finished = false;
  status_.with([](Status& s) { s.last_error = "can't reach 127.0.0.1 (earlier)"; });

  BatchResult first = batch();
  EXPECT_EQ(first.accepted, 25u);
  EXPECT_TRUE(first.state_changed);
  EXPECT_EQ(queued(), range(26, 30));
  EXPECT_FALSE(state_.logs["a.txt"].uploaded) << "the queue is not empty yet";

  EXPECT_EQ(batch().accepted, 5u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(sent().size(), 30u);
  EXPECT_EQ(site_->stored_subjects(), range(1, 30));
  EXPECT_EQ(state_.sent.size(), 30u);
  EXPECT_EQ(state_.sent["character:S7"], "k7");
  EXPECT_TRUE(state_.logs["a.txt"].uploaded);
  EXPECT_FALSE(state_.logs["b.txt"].uploaded);

  Status s = status_.get();
  EXPECT_EQ(s.sent_this_run, 30u);
  EXPECT_TRUE(s.last_upload_at.has_value());
  EXPECT_FALSE(s.last_error.has_value()) << "an accepted upload clears the last error";
  EXPECT_EQ(timers_.retry_delay, kFirstRetryDelay);
}

TEST_F(UploadTest, DuplicatesGoToSentButDoNotCount) {
  start_site();
  queue(2);
  site_->fault({{"path", "/api/upload"}, {"status", 409}, {"body", {{"error", {{"code", "duplicate"}}}}}});
  BatchResult r = batch();
  EXPECT_EQ(r.accepted, 1u);
  EXPECT_EQ(r.duplicates, 1u);
  EXPECT_EQ(sent(), range(1, 2));
  EXPECT_EQ(state_.sent["character:S1"], "k1");

  // The site stored S2; queued again once the sent map is lost, it is answered as a duplicate.
  state_.sent.clear();
  queue(1, "character", 2);
  r = batch();
  EXPECT_EQ(r.accepted, 0u);
  EXPECT_EQ(r.duplicates, 1u);
  EXPECT_EQ(status_.get().sent_this_run, 1u);
}

TEST_F(UploadTest, BusySiteStopsTheBatchAndSetsThePause) {
  start_site();
  const struct {
    const char* label;
    std::uint64_t retry_after_s;
    std::int64_t pause;
  } cases[] = {{"short retry raised to 10", 2, 10}, {"long retry capped at an hour", 7200, 3600}};
  int next = 1;
  for (const auto& c : cases) {
    queue(5, "character", next);
    site_->fault({{"path", "/api/upload"},
                  {"skip", 2},
                  {"status", 503},
                  {"body", {{"error", {{"code", "busy"}, {"message", "maintenance"}, {"retry_after_s", c.retry_after_s}}}}}});
    test::LogWatch log;
    BatchResult r = batch();
    EXPECT_EQ(r.accepted, 2u) << c.label;
    ASSERT_TRUE(r.stopped_by) << c.label;
    EXPECT_EQ(queued(), range(next + 2, next + 4)) << c.label;
    EXPECT_EQ(timers_.next_attempt_at, kNow + c.pause) << c.label;
    EXPECT_TRUE(log.saw(fmt::format("site busy, retrying in {}s maintenance", c.retry_after_s))) << c.label;
    // Drain before the next case.
    timers_.retry_now();
    EXPECT_EQ(batch().accepted, 3u);
    next += 5;
  }
  site_->fault({{"path", "/api/upload"}, {"status", 429}, {"body", ""}});
  queue(1, "character", next);
  batch();
  EXPECT_EQ(timers_.next_attempt_at, kNow + 120) << "429 without a delay waits two minutes";
}

TEST_F(UploadTest, RefusedKeyBlocksForAnHourUntilTheKeyChanges) {
  start_site({"--key", "lkp_new"});
  queue(2);
  test::LogWatch log;
  BatchResult r = batch(kNow, "lkp_old");
  ASSERT_TRUE(r.stopped_by && r.stopped_by->as<ApiError::KeyRefused>());
  EXPECT_EQ(queued(), range(1, 2));
  EXPECT_EQ(timers_.next_attempt_at, kNow + 3600);
  const std::string text =
      "Your upload key was refused (This upload key is unknown or was revoked). Pair again from 127.0.0.1/me/app.";
  EXPECT_EQ(status_.get().last_error, text);
  EXPECT_TRUE(log.saw("WARN  " + text));
  EXPECT_FALSE(timers_.due(kNow + 60));

  timers_.retry_now();  // the engine's answer to KeyChanged
  EXPECT_TRUE(timers_.due(kNow + 60));
  EXPECT_EQ(batch(kNow + 60, "lkp_new").accepted, 2u);
}

TEST_F(UploadTest, APassingKeyRefusalGoesOnceTheSiteTakesTheKeyAgain) {
  start_site();
  queue(1);
  // A passing 401 stops the batch; the next one hears that the site had S1 already, and the
  // queue is empty: nothing was accepted, yet the site took the key.
  site_->fault({{"path", "/api/upload"}, {"status", 401}});
  ASSERT_TRUE(batch().stopped_by);
  ASSERT_TRUE(status_.get().last_error);
  site_->fault({{"path", "/api/upload"}, {"status", 409}, {"body", {{"error", {{"code", "duplicate"}}}}}});
  const BatchResult r = batch(kNow + 3600);
  EXPECT_EQ(r.duplicates, 1u);
  EXPECT_TRUE(queued().empty());
  const Status status = status_.get();
  EXPECT_EQ(status.last_error, std::nullopt) << "the key works: no call to pair again";
  EXPECT_EQ(status.last_upload_at, std::nullopt) << "nothing new went up";
  EXPECT_EQ(status.sent_this_run, 0u);

  // Another problem shown meanwhile stays until an upload is accepted.
  queue(1, "character", 2);
  site_->fault({{"path", "/api/upload"}, {"status", 401}});
  batch(kNow + 3700);
  set_last_error(status_, "LK-Stats data: unreadable");
  site_->fault({{"path", "/api/upload"}, {"status", 409}, {"body", {{"error", {{"code", "duplicate"}}}}}});
  batch(kNow + 7300);
  EXPECT_EQ(status_.get().last_error, "LK-Stats data: unreadable");
}

TEST_F(UploadTest, UnreachableSiteBacksOffAndRecovers) {
  queue(1);
  client_ = std::make_unique<SiteClient>("http://127.0.0.1:1");
  std::vector<std::int64_t> waits;
  test::LogWatch log;
  std::int64_t now = kNow;
  for (int i = 0; i < 8; ++i) {
    BatchResult r = batch(now);
    ASSERT_TRUE(r.stopped_by && r.stopped_by->as<ApiError::Unreachable>());
    waits.push_back(timers_.next_attempt_at - now);
    now = timers_.next_attempt_at;
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{30, 60, 120, 240, 480, 960, 1800, 1800}));
  auto last_error = status_.get().last_error;
  ASSERT_TRUE(last_error);
  EXPECT_TRUE(last_error->starts_with("can't reach 127.0.0.1 (")) << *last_error;
  EXPECT_FALSE(log.saw("can't reach")) << "no log line for an unreachable site";
  EXPECT_EQ(queued(), range(1, 1));

  start_site();
  EXPECT_EQ(batch(now).accepted, 1u);
  EXPECT_EQ(timers_.retry_delay, 30);
  EXPECT_FALSE(status_.get().last_error);

  queue(1, "character", 2);
  client_ = std::make_unique<SiteClient>("http://127.0.0.1:1");
  batch(now);
  EXPECT_EQ(timers_.next_attempt_at - now, 30) << "the back-off starts again";
}

TEST_F(UploadTest, RefusalsAreListedLoggedAndKeptToTen) {
  start_site();
  queue(12);
  site_->fault({{"path", "/api/upload"}, {"count", 11}, {"status", 400}, {"body", {{"error", {{"code", "bad_payload"}}}}}});
  site_->fault({{"path", "/api/upload"}, {"status", 422}, {"body", {{"error", {{"code", "x"}, {"message", "Too old"}}}}}});
  test::LogWatch log;
  BatchResult r = batch();
  EXPECT_EQ(r.refusals.size(), 12u);
  EXPECT_EQ(r.refusals.front(), "character S1: bad_payload");
  EXPECT_EQ(r.refusals.back(), "character S12: Too old");
  EXPECT_TRUE(log.saw("WARN  upload character S12 refused: 422 x Too old"));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(subjects(outbox_ / "rejected").size(), 12u);
  EXPECT_TRUE(r.state_changed);

  auto rejected = status_.get().rejected;
  ASSERT_EQ(rejected.size(), 10u);
  EXPECT_EQ(rejected.front(), "character S3: bad_payload");
  EXPECT_EQ(rejected.back(), "character S12: Too old");
}

TEST_F(UploadTest, RefusalCodesTheEngineReactsTo) {
  start_site();  // not an officer: guild bank uploads are refused
  int settings_fetches = 0;
  follow_ups_.fetch_site_settings = [&]() -> Result<std::string> {
    ++settings_fetches;
    return fail("offline");
  };
  queue(1, "guildbank", 1);
  queue(1, "character", 2);
  site_->fault({{"path", "/api/upload"}, {"skip", 1}, {"status", 403},
                {"body", {{"error", {{"code", "not_opted_in"}, {"message", "Turn on sharing first"}}}}}});
  test::LogWatch log;
  BatchResult r = batch();
  EXPECT_EQ(r.refusals, (std::vector<std::string>{"guildbank S1: Officers only", "character S2: Turn on sharing first"}));
  EXPECT_EQ(state_.guildbank_denied_until, kNow + kGuildbankHoldBack);
  EXPECT_TRUE(r.not_opted_in);
  EXPECT_EQ(settings_fetches, 1);
  EXPECT_EQ(state_.opt_in_refetch_at, kNow);
  EXPECT_TRUE(log.saw("INFO  settings: offline"));

  queue(1, "character", 3);
  site_->fault({{"path", "/api/upload"}, {"status", 403}, {"body", {{"error", {{"code", "not_opted_in"}}}}}});
  batch(kNow + 3600);
  EXPECT_EQ(settings_fetches, 1) << "at most once an hour";
  queue(1, "character", 4);
  site_->fault({{"path", "/api/upload"}, {"status", 403}, {"body", {{"error", {{"code", "not_opted_in"}}}}}});
  batch(kNow + 3601);
  EXPECT_EQ(settings_fetches, 2);
}

TEST_F(UploadTest, NewerTalentRevisionFetchesThePlans) {
  start_site();
  site_->set("talents", {{"rev", 4}, {"characters", Json::array()}});
  int fetches = 0;
  bool succeed = false;
  follow_ups_.fetch_talent_plans = [&]() -> Result<std::string> {
    ++fetches;
    if (succeed) return "Talent plans now in the game";
    return fail("LK-Stats isn't installed");
  };
  test::LogWatch log;
  queue(1);
  EXPECT_EQ(batch(kNow).talents_rev, 4);
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(state_.talents_fetched_at, kNow);
  EXPECT_TRUE(log.saw("INFO  talent plans: LK-Stats isn't installed"));

  queue(1, "character", 2);
  batch(kNow + 300);
  EXPECT_EQ(fetches, 1) << "not again within 301 seconds";

  succeed = true;
  queue(1, "character", 3);
  batch(kNow + 301);
  EXPECT_EQ(fetches, 2);
  EXPECT_TRUE(log.saw("INFO  talent plans rev 4 written (upload reply)"));

  state_.talents_rev_seen = 4;
  queue(1, "character", 4);
  batch(kNow + 1000);
  EXPECT_EQ(fetches, 2) << "revision already seen";
}

TEST_F(UploadTest, DroppedConnectionLosesNothing) {
  start_site();
  queue(5);
  site_->fault({{"path", "/api/upload"}, {"skip", 2}, {"mode", "drop"}});
  BatchResult r = batch();
  EXPECT_EQ(r.accepted, 2u);
  ASSERT_TRUE(r.stopped_by && r.stopped_by->as<ApiError::Unreachable>()) << (r.stopped_by ? r.stopped_by->display() : "");
  EXPECT_EQ(queued(), range(3, 5));

  timers_.retry_now();
  EXPECT_EQ(batch().accepted, 3u);
  EXPECT_EQ(site_->stored_subjects(), range(1, 5));
  EXPECT_EQ(sent(), range(1, 5));
}

TEST_F(UploadTest, OversizedFileIsRefusedWithoutSending) {
  start_site();
  const std::string name = "00000000000000000001_character_big.json.gz";
  write(outbox_ / name, std::string(kMaxUploadBytes + 1, 'x'));
  write(outbox_ / (name + ".subject"), "Big-Realm");
  BatchResult r = batch();
  EXPECT_EQ(r.refusals, std::vector<std::string>{"character Big-Realm: 262145 bytes compressed"});
  EXPECT_TRUE(fs::exists(outbox_ / "rejected" / name));
  EXPECT_TRUE(site_->received()["requests"].empty());
}

TEST_F(UploadTest, AcceptedFileWithoutSubjectStaysOutOfTheSentMap) {
  start_site();
  queue(1);
  fs::remove(outbox_ / (list_outbox(outbox_).value().front().name + ".subject"));
  EXPECT_EQ(batch().accepted, 1u);
  EXPECT_TRUE(state_.sent.empty());
  EXPECT_EQ(list_outbox(outbox_ / "sent").value().size(), 1u);
}

}  // namespace
}  // namespace lk
