#include "site/outbox.h"

#include <gtest/gtest.h>

#include "core/gzip.h"
#include "support/failing_disk.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// A small envelope of the queue's format.
Json envelope(const std::string& kind, const std::string& subject, const std::string& key, std::string filler = "") {
  return Json{{"v", 1},
              {"kind", kind},
              {"subject", subject},
              {"idempotency_key", key},
              {"created_at", "2026-01-02T03:04:05Z"},
              {"client", {{"app", "larkspur"}, {"version", "1.4.1"}, {"addon", nullptr}}},
              {"characters", Json::array({subject})},
              {"payload", {{"filler", std::move(filler)}}}};
}

class OutboxTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    outbox_ = home_ / "outbox";
    create_outbox_folders(outbox_);
  }
  EnqueueResult put(const std::string& kind, const std::string& subject, const std::string& key,
                    std::int64_t now_us = 1000, std::string filler = "") {
    return enqueue(*disk_, outbox_, sent_, kind, subject, key, envelope(kind, subject, key, std::move(filler)), now_us);
  }
  std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path outbox_;
  std::map<std::string, std::string> sent_;
  Disk* disk_ = &system_disk();
};

TEST_F(OutboxTest, QueuesOneGzipFileWithItsSubject) {
  ASSERT_EQ(put("character", "Thrall-Realm", "k1", 1765000000123456).value(), Enqueued::Queued);
  const std::string name = "00001765000000123456_character_k1.json.gz";
  EXPECT_EQ(names(outbox_), (std::vector<std::string>{name, name + ".subject"}));
  EXPECT_EQ(read(outbox_ / (name + ".subject")), "Thrall-Realm");

  const std::string bytes = read(outbox_ / name);
  // gzip, deflate, no flags, time 0, no extra flags, operating system "unknown".
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto json = gzip_decompress(bytes, kMaxEnvelopeBytes);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, dump_compact(envelope("character", "Thrall-Realm", "k1")));

  EXPECT_EQ(list_outbox(outbox_).value(),
            (std::vector<OutboxEntry>{{name, "character", "k1", static_cast<std::uint64_t>(bytes.size())}}));
}

TEST_F(OutboxTest, SkipsWhatWaitsOrWasSent) {
  ASSERT_EQ(put("character", "A-R", "k1", 1).value(), Enqueued::Queued);
  EXPECT_EQ(put("character", "A-R", "k1", 2).value(), Enqueued::Skipped) << "already waiting";
  EXPECT_EQ(list_outbox(outbox_).value().size(), 1u);

  sent_[sent_key("character", "B-R")] = "k2";
  EXPECT_EQ(put("character", "B-R", "k2", 3).value(), Enqueued::Skipped) << "accepted before";
  EXPECT_EQ(put("character", "B-R", "k3", 4).value(), Enqueued::Queued) << "changed content";
  EXPECT_EQ(put("session", "B-R", "k2", 5).value(), Enqueued::Queued) << "another kind";
  EXPECT_EQ(list_outbox(outbox_).value().size(), 3u);
}

// A batch lists the queue once; the listing it carries must stay what the folder holds, or it
// would queue a key twice or let the queue grow past its limit.
TEST_F(OutboxTest, ABatchKeepsItsListingTrue) {
  auto queue = list_outbox(outbox_);
  auto put_listed = [&](const std::string& key, std::int64_t now_us) {
    return enqueue_listed(*disk_, outbox_, queue, sent_, "character", "A-R", key, envelope("character", "A-R", key),
                          now_us);
  };
  ASSERT_EQ(put_listed("k2", 20).value(), Enqueued::Queued);
  ASSERT_EQ(put_listed("k1", 10).value(), Enqueued::Queued) << "an earlier time sorts first";
  EXPECT_EQ(put_listed("k1", 30).value(), Enqueued::Skipped) << "already waiting";
  EXPECT_EQ(queue.value(), list_outbox(outbox_).value());

  Result<std::vector<OutboxEntry>> unreadable = fail("the upload queue cannot be read (gone)");
  sent_[sent_key("character", "A-R")] = "k3";
  EXPECT_EQ(enqueue_listed(*disk_, outbox_, unreadable, sent_, "character", "A-R", "k3", envelope("character", "A-R", "k3"))
                .value(),
            Enqueued::Skipped)
      << "accepted before: no listing needed";
  auto failed = enqueue_listed(*disk_, outbox_, unreadable, sent_, "character", "A-R", "k4",
                               envelope("character", "A-R", "k4"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, EnqueueError::Kind::Failed);
  EXPECT_EQ(failed.error().text, unreadable.error());
}

TEST_F(OutboxTest, EnvelopeSizeLimitIsInclusive) {
  const std::size_t bare = dump_compact(envelope("levelling", "S", "k1")).size();
  const std::string exact(kMaxEnvelopeBytes - bare, 'x');
  EXPECT_EQ(put("levelling", "S", "k1", 1, exact).value(), Enqueued::Queued);
  auto over = put("levelling", "S", "k2", 2, exact + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "levelling S is 524289 bytes, over the 524288 limit");
  EXPECT_EQ(over.error().kind, EnqueueError::Kind::Refused) << "trying again will not help";
}

TEST_F(OutboxTest, FullQueueBoundary) {
  auto compressed = gzip_compress(dump_compact(envelope("character", "A-R", "new")));
  ASSERT_TRUE(compressed);
  const std::uint64_t room = kMaxQueueBytes - compressed->size();
  // Sparse stand-ins for a queue that piled up while the site was away.
  auto fill = [&](std::uint64_t total) {
    fs::resize_file(outbox_ / "00000000000000000001_character_old1.json.gz", total / 2);
    fs::resize_file(outbox_ / "00000000000000000002_character_old2.json.gz", total - total / 2);
  };
  write(outbox_ / "00000000000000000001_character_old1.json.gz", "");
  write(outbox_ / "00000000000000000002_character_old2.json.gz", "");

  fill(room + 1);
  auto refused = put("character", "A-R", "new", 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the upload queue is full (the site has been unreachable for a long time)");
  EXPECT_EQ(refused.error().kind, EnqueueError::Kind::QueueFull);
  fill(room);
  EXPECT_EQ(put("character", "A-R", "new", 11).value(), Enqueued::Queued);
}

TEST_F(OutboxTest, ListingIgnoresStrayNames) {
  for (const char* stray : {"justone.json.gz", "two_parts.json.gz", "1_a_b_c.json.gz", "1_a_b.json", ".1_a_b.json.gz.tmp",
                            "1_a_b.json.gz.subject"})
    write(outbox_ / stray, "x");
  fs::create_directories(outbox_ / "2_folder_key.json.gz");
  write(outbox_ / "3_kind_key.json.gz", "abc");
  EXPECT_EQ(list_outbox(outbox_).value(), (std::vector<OutboxEntry>{{"3_kind_key.json.gz", "kind", "key", 3}}));
  EXPECT_TRUE(list_outbox(home_ / "missing").value().empty());
}

// A queue that cannot be read holds uploads nobody can see: that is an error, never "nothing
// to send", and nothing new is queued beside it.
TEST_F(OutboxTest, AQueueThatCannotBeListedIsAnError) {
  outbox_ = home_ / "outbox-is-a-file";
  write(outbox_, "x");
  auto listed = list_outbox(outbox_);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("the upload queue cannot be read"), std::string::npos) << listed.error();
  auto queued = put("character", "A-R", "k1");
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().kind, EnqueueError::Kind::Failed);
  EXPECT_EQ(queued.error().text, listed.error());
}

TEST_F(OutboxTest, RefusesNamesThatWouldNotListBack) {
  EXPECT_FALSE(put("guild_bank", "G", "k1"));
  EXPECT_FALSE(put("character", "A-R", "../k1"));
  EXPECT_TRUE(list_outbox(outbox_).value().empty());
}

TEST_F(OutboxTest, MovingKeepsTheNewestThirty) {
  for (int i = 1; i <= 31; ++i) {
    ASSERT_EQ(put("character", "C" + std::to_string(i), "k" + std::to_string(i), i).value(), Enqueued::Queued);
    move_to_folder(outbox_, list_outbox(outbox_).value().front().name, "sent");
  }
  auto kept = names(outbox_ / "sent");
  ASSERT_EQ(kept.size(), 60u) << "30 files and their subject files";
  EXPECT_EQ(kept.front(), "00000000000000000002_character_k2.json.gz");
  EXPECT_TRUE(list_outbox(outbox_).value().empty());
  EXPECT_EQ(read_subject(outbox_ / "sent", "00000000000000000031_character_k31.json.gz"), "C31");
}

TEST_F(OutboxTest, MissingSubjectFileReadsEmptyAndStillMoves) {
  ASSERT_EQ(put("character", "A-R", "k1", 1).value(), Enqueued::Queued);
  const std::string name = list_outbox(outbox_).value().front().name;
  fs::remove(outbox_ / (name + ".subject"));
  EXPECT_EQ(read_subject(outbox_, name), "");
  move_to_folder(outbox_, name, "rejected");
  EXPECT_EQ(names(outbox_ / "rejected"), std::vector<std::string>{name});
}

TEST_F(OutboxTest, AFailedWriteLeavesNothingHalfWrittenAndTheEnvelopeQueuesOnceSpaceReturns) {
  for (const auto& failure : test::kDiskFailures) {
    test::FailingDisk disk;
    disk_ = &disk;
    failure.arm(disk);
    auto failed = put("character", "A-R", "k1", 1);
    ASSERT_FALSE(failed) << failure.name;
    EXPECT_EQ(failed.error().kind, EnqueueError::Kind::Failed) << "it may pass later: " << failure.name;
    EXPECT_NE(failed.error().text.find("No space left on device"), std::string::npos) << failed.error().text;
    EXPECT_EQ(names(outbox_), std::vector<std::string>{}) << failure.name;

    disk.space_returned();
    ASSERT_EQ(put("character", "A-R", "k1", 2).value(), Enqueued::Queued) << failure.name;
    EXPECT_EQ(read_subject(outbox_, list_outbox(outbox_).value().front().name), "A-R") << failure.name;
    fs::remove_all(outbox_);
    create_outbox_folders(outbox_);
  }
}

// The subject is written after the envelope is in place: the envelope stays queued, and a
// subject that did not fit is no subject rather than a cut one, which would record the upload
// as sent under a name nothing asks for.
TEST_F(OutboxTest, ASubjectThatCannotBeWrittenIsLeftOutWhole) {
  const test::DiskFailure failures[] = {
      {"the subject's write fails", [](test::FailingDisk& d) { d.fail_write(2); }},
      {"the disk fills during the subject", [](test::FailingDisk& d) { d.run_out_during_write(2); }},
  };
  for (const auto& failure : failures) {
    test::FailingDisk disk;
    disk_ = &disk;
    failure.arm(disk);
    ASSERT_EQ(put("character", "Aeliana-Firemaw", "k1", 1).value(), Enqueued::Queued) << failure.name;
    const std::string name = "00000000000000000001_character_k1.json.gz";
    EXPECT_EQ(names(outbox_), std::vector<std::string>{name}) << failure.name;
    EXPECT_EQ(read_subject(outbox_, name), "") << failure.name;
    fs::remove(outbox_ / name);
  }
}

TEST_F(OutboxTest, PreviewShowsTwelveOldestQueuedAndNewestSent) {
  for (int i = 1; i <= 14; ++i) ASSERT_TRUE(put("character", "Q" + std::to_string(i), "q" + std::to_string(i), i));
  for (int i = 1; i <= 14; ++i) {
    ASSERT_TRUE(put("character", "S" + std::to_string(i), "s" + std::to_string(i), 100 + i));
    move_to_folder(outbox_, list_outbox(outbox_).value().back().name, "sent");
  }
  write(outbox_ / "sent" / "00000000000000000999_character_broken.json.gz", "not gzip");

  auto items = read_outbox_preview(outbox_);
  std::vector<std::string> seen;
  for (const auto& item : items) seen.push_back(item.state + " " + item.envelope["subject"].get<std::string>());
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back("queued Q" + std::to_string(i));
  // The broken newest file takes one of the twelve places and is left out.
  for (int i = 14; i >= 4; --i) expected.push_back("sent S" + std::to_string(i));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(items.front().file, "00000000000000000001_character_q1.json.gz");
}

}  // namespace
}  // namespace lk
